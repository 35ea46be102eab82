#ifndef KESTROVIA_ENGINE_DELIVERY_RESPONSE_RATE_LIMITER_H
#define KESTROVIA_ENGINE_DELIVERY_RESPONSE_RATE_LIMITER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>

// Budget of the answers to one address (handshake, bitmap and chunk
// answers): a request of about a hundred bytes draws up to 48 KiB back, so
// without a budget anyone could aim this program's upload at a forged source
// address. A partner asks one chunk per 200 ms step per task, about
// 160 KiB/s, far below it.
constexpr double RESPONSE_RATE_BYTES_PER_SECOND = 1024.0 * 1024.0;
// Room for four chunk answers with their heads, and more than the largest
// datagram, so that a big bitmap answer can always pass once the bucket is
// full.
constexpr double RESPONSE_BURST_BYTES = 5.0 * 32768.0;
// Addresses tracked at once; entries whose bucket has refilled are forgotten
// first, since a full bucket is the same as none.
constexpr std::size_t RESPONSE_TRACKED_ADDRESSES = 4096;
// Budget of all answers together: with forged sources every address would
// otherwise bring a budget of its own (4096 of them, 640 MiB at once). More
// than a home uplink carries, so honest partners never meet it.
constexpr double RESPONSE_TOTAL_BYTES_PER_SECOND = 4.0 * 1024.0 * 1024.0;
constexpr double RESPONSE_TOTAL_BURST_BYTES = 1024.0 * 1024.0;

// Response rate limiting as DNS servers do it: a token bucket of bytes per
// destination IPv4 address, and one over all destinations. An answer goes
// only when both hold its size. One that does not go is still charged to its
// destination, down to an empty bucket: a flood of requests over budget is
// then cut whole instead of drawing an answer each time the bucket refills,
// and with no debt kept, a forged source's flood shuts its real owner out no
// longer than the flood lasts. The drops of both budgets are counted in one
// log line per second at most. Time comes from the caller so tests can move
// it.
class ResponseRateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    ResponseRateLimiter(double bytes_per_second = RESPONSE_RATE_BYTES_PER_SECOND,
                        double burst_bytes = RESPONSE_BURST_BYTES,
                        std::size_t max_tracked = RESPONSE_TRACKED_ADDRESSES,
                        double total_bytes_per_second = RESPONSE_TOTAL_BYTES_PER_SECOND,
                        double total_burst_bytes = RESPONSE_TOTAL_BURST_BYTES);

    // True, and the bytes taken from both budgets, when an answer of `bytes`
    // to `address` (host order) may go now; false counts it as dropped and
    // charges it to the address.
    bool Allow(std::uint32_t address, std::size_t bytes, Clock::time_point now);
    // An answer that cannot go whatever the budget (larger than a datagram):
    // charged to the address and counted as dropped, as one over budget.
    void Refuse(std::uint32_t address, std::uint64_t bytes, Clock::time_point now);

    std::uint64_t Dropped() const { return dropped_total_; }

private:
    struct Bucket {
        double tokens;
        Clock::time_point refilled;
    };

    static double Refill(Bucket& bucket, Clock::time_point now, double rate, double burst);
    // The address's bucket, made full when new; end() when the table has no
    // room for it.
    std::map<std::uint32_t, Bucket>::iterator Find(std::uint32_t address, Clock::time_point now);
    bool MakeRoom(Clock::time_point now);
    void Drop(std::map<std::uint32_t, Bucket>::iterator it, std::uint64_t bytes, Clock::time_point now);
    void Report(Clock::time_point now);

    double rate_;
    double burst_;
    std::size_t max_tracked_;
    double total_rate_;
    double total_burst_;
    std::map<std::uint32_t, Bucket> buckets_;
    Bucket total_;
    bool swept_ = false;
    Clock::time_point last_sweep_;

    std::uint64_t dropped_total_ = 0;
    std::uint64_t dropped_answers_ = 0;  // since the last report line
    std::uint64_t dropped_bytes_ = 0;
    bool reported_ = false;
    Clock::time_point last_report_;
};

#endif

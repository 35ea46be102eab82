#include "engine/delivery/response_rate_limiter.h"

#include "engine/base/logger.h"

#include <algorithm>
#include <string>

ResponseRateLimiter::ResponseRateLimiter(double bytes_per_second, double burst_bytes, std::size_t max_tracked,
                                         double total_bytes_per_second, double total_burst_bytes)
    : rate_(bytes_per_second),
      burst_(burst_bytes),
      max_tracked_(max_tracked),
      total_rate_(total_bytes_per_second),
      total_burst_(total_burst_bytes),
      // Full from the start, whatever the caller's clock says the time is.
      total_{total_burst_bytes, Clock::time_point::min()} {}

double ResponseRateLimiter::Refill(Bucket& bucket, Clock::time_point now, double rate, double burst) {
    if (bucket.refilled == Clock::time_point::min()) {
        bucket.refilled = now;
    } else if (now > bucket.refilled) {
        const double seconds = std::chrono::duration<double>(now - bucket.refilled).count();
        bucket.tokens = std::min(burst, bucket.tokens + seconds * rate);
        bucket.refilled = now;
    }
    return bucket.tokens;
}

bool ResponseRateLimiter::MakeRoom(Clock::time_point now) {
    if (buckets_.size() < max_tracked_) {
        return true;
    }
    // One sweep per tenth of a second at most: a flood from ever new (forged)
    // addresses must not make every datagram walk the whole table.
    if (swept_ && now < last_sweep_ + std::chrono::milliseconds(100)) {
        return false;
    }
    swept_ = true;
    last_sweep_ = now;
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        it = Refill(it->second, now, rate_, burst_) >= burst_ ? buckets_.erase(it) : std::next(it);
    }
    // Still full: so many addresses drew answers in the last fraction of a
    // second that a new one waits rather than grow the table without bound.
    return buckets_.size() < max_tracked_;
}

std::map<std::uint32_t, ResponseRateLimiter::Bucket>::iterator ResponseRateLimiter::Find(std::uint32_t address,
                                                                                         Clock::time_point now) {
    auto it = buckets_.find(address);
    if (it == buckets_.end() && MakeRoom(now)) {
        it = buckets_.emplace(address, Bucket{burst_, now}).first;
    }
    return it;
}

bool ResponseRateLimiter::Allow(std::uint32_t address, std::size_t bytes, Clock::time_point now) {
    const auto it = Find(address, now);
    const auto size = static_cast<double>(bytes);
    if (it != buckets_.end() && Refill(it->second, now, rate_, burst_) >= size &&
        Refill(total_, now, total_rate_, total_burst_) >= size) {
        it->second.tokens -= size;
        total_.tokens -= size;
        Report(now);
        return true;
    }
    Drop(it, bytes, now);
    return false;
}

void ResponseRateLimiter::Refuse(std::uint32_t address, std::uint64_t bytes, Clock::time_point now) {
    Drop(Find(address, now), bytes, now);
}

void ResponseRateLimiter::Drop(std::map<std::uint32_t, Bucket>::iterator it, std::uint64_t bytes,
                               Clock::time_point now) {
    // Only the destination pays: charged to the total, one flooding address
    // would shut every partner out.
    if (it != buckets_.end()) {
        Bucket& bucket = it->second;
        bucket.tokens = std::max(0.0, Refill(bucket, now, rate_, burst_) - static_cast<double>(bytes));
    }
    ++dropped_total_;
    ++dropped_answers_;
    dropped_bytes_ += bytes;
    Report(now);
}

void ResponseRateLimiter::Report(Clock::time_point now) {
    if (dropped_answers_ == 0 || (reported_ && now < last_report_ + std::chrono::seconds(1))) {
        return;
    }
    LogMessage("! ! ! Response rate limit: dropped " + std::to_string(dropped_answers_) + " answers (" +
               std::to_string(dropped_bytes_) + " bytes) over budget");
    dropped_answers_ = 0;
    dropped_bytes_ = 0;
    reported_ = true;
    last_report_ = now;
}

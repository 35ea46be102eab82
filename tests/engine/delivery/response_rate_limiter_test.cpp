// The byte budget of the answers to one address, on the test's own time.
#include "engine/delivery/response_rate_limiter.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = ResponseRateLimiter::Clock;
using testing_support::LogCapture;

constexpr std::uint32_t kA = 0x0A000001;
constexpr std::uint32_t kB = 0x0A000002;
constexpr std::uint32_t kC = 0x0A000003;

// One answer of `bytes` to `address`, asked `at` past the start, and whether
// the limiter lets it go.
struct Step {
    std::chrono::milliseconds at;
    std::uint32_t address;
    std::size_t bytes;
    bool allowed;
    const char* why;
};

void ExpectSteps(ResponseRateLimiter& limit, const std::vector<Step>& steps) {
    const Clock::time_point t0{};
    for (const Step& s : steps) {
        EXPECT_EQ(limit.Allow(s.address, s.bytes, t0 + s.at), s.allowed) << s.why;
    }
}

TEST(ResponseRateLimiterTest, BurstThenRateThenDropsPerAddress) {
    LogCapture log;
    // 1000 bytes a second, a burst of 3000.
    ResponseRateLimiter limit(1000, 3000);
    const std::vector<Step> steps{
        {0ms, kA, 1000, true, "a full bucket to begin with"},
        {0ms, kA, 2000, true, "the burst is spent"},
        {0ms, kA, 1, false, "nothing left"},
        {0ms, kB, 3000, true, "another address has its own budget"},
        {500ms, kA, 500, true, "half a second refills 500 bytes"},
        {500ms, kA, 1, false, "and no more"},
        {10s, kA, 3000, true, "refilled to the burst, not beyond"},
        {10s, kA, 1, false, "the burst caps the refill"},
        {10s, kA, 1, false, "a second drop within the second"},
        {10s + 750ms, kA, 750, true, "750 ms refill 750 bytes"},
        {11s + 500ms, kA, 4000, false, "an answer larger than the burst never goes"},
    };
    ExpectSteps(limit, steps);
    EXPECT_EQ(limit.Dropped(), 5u);
    const std::vector<std::string> expected{
        "! ! ! Response rate limit: dropped 1 answers (1 bytes) over budget",
        "! ! ! Response rate limit: dropped 1 answers (1 bytes) over budget",
        "! ! ! Response rate limit: dropped 3 answers (4002 bytes) over budget"};
    EXPECT_EQ(LogCapture::Messages(log.Finish()), expected)
        << "one line per second at most: a drop within the second waits for the next answer after it";
}

// The table of addresses stays bounded: an address whose bucket has refilled
// is forgotten to make room, and while none has, a new address waits. The
// table is swept once per 100 ms at most.
TEST(ResponseRateLimiterTest, TrackedAddressesAreBounded) {
    LogCapture log;
    ResponseRateLimiter limit(100000, 1000, 2);  // a spent bucket is full again after 10 ms
    const Clock::time_point t0{};
    EXPECT_TRUE(limit.Allow(kA, 1000, t0));
    EXPECT_TRUE(limit.Allow(kB, 1000, t0));
    EXPECT_FALSE(limit.Allow(kC, 1, t0)) << "two spent buckets fill the table";
    EXPECT_FALSE(limit.Allow(kC, 1, t0 + 50ms)) << "refilled, but no second sweep within 100 ms";
    EXPECT_TRUE(limit.Allow(kC, 1000, t0 + 100ms)) << "the next sweep makes room";
    EXPECT_FALSE(limit.Allow(kC, 1, t0 + 100ms)) << "its own bucket now";
}

// An answer that does not go still costs its destination its size, down to
// an empty bucket and no further; an answer larger than any datagram is
// charged the same way without being asked.
TEST(ResponseRateLimiterTest, RefusedAnswersAreChargedToTheirDestination) {
    ResponseRateLimiter limit(1000, 3000);
    const Clock::time_point t0{};
    struct ChargeStep {
        std::chrono::milliseconds at;
        std::uint32_t address;
        std::uint64_t bytes;
        bool refuse;  // Refuse() rather than Allow()
        bool allowed;
        const char* why;
    };
    const std::vector<ChargeStep> steps{
        {0ms, kA, 2000, false, true, "1000 left"},
        {0ms, kA, 2000, false, false, "over budget: the 1000 left are charged"},
        {500ms, kA, 501, false, false, "so half a second refills only 500"},
        {1000ms, kA, 500, false, true, "the drop before emptied it again; 500 more since"},
        {0ms, kB, 50000, true, false, "larger than a datagram: refused and charged"},
        {0ms, kB, 1, false, false, "B's bucket is empty"},
        {2s, kB, 2000, false, true, "refilled at the rate: no debt is kept"},
    };
    for (const ChargeStep& s : steps) {
        if (s.refuse) {
            limit.Refuse(s.address, s.bytes, t0 + s.at);
        } else {
            EXPECT_EQ(limit.Allow(s.address, static_cast<std::size_t>(s.bytes), t0 + s.at), s.allowed) << s.why;
        }
    }
    EXPECT_EQ(limit.Dropped(), 4u);
}

// One budget over all destinations on top of each one's own: many addresses
// with full buckets of their own still share it. Its drops are charged to
// the destination only, and counted in the same line as the others.
TEST(ResponseRateLimiterTest, TotalBudgetCapsAllDestinations) {
    LogCapture log;
    // Each address 1000 bytes a second with a burst of 3000; all together
    // 2000 a second with a burst of 5000.
    ResponseRateLimiter limit(1000, 3000, 16, 2000, 5000);
    constexpr std::uint32_t kD = 0x0A000004;
    const std::vector<Step> steps{
        {0ms, kA, 3000, true, "2000 left of the total"},
        {0ms, kB, 2500, false, "B's own budget holds it, the total does not; B is charged"},
        {0ms, kC, 2000, true, "the total is spent"},
        {0ms, kD, 1, false, "a new address with a full bucket of its own"},
        {1000ms, kB, 1500, true, "B: 500 left after its charge, 1000 refilled; the total 2000"},
        {1000ms, kA, 1000, false, "A's own budget is back, the total holds 500"},
        {1500ms, kA, 500, true, "A was charged to empty; the total refilled 1000 more"},
        {2500ms, kC, 1, true, "a second after the last line, the next one"},
    };
    ExpectSteps(limit, steps);
    EXPECT_EQ(limit.Dropped(), 3u);
    const std::vector<std::string> expected{
        "! ! ! Response rate limit: dropped 1 answers (2500 bytes) over budget",
        "! ! ! Response rate limit: dropped 1 answers (1 bytes) over budget",
        "! ! ! Response rate limit: dropped 1 answers (1000 bytes) over budget"};
    EXPECT_EQ(LogCapture::Messages(log.Finish()), expected);
}

}  // namespace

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

TEST(ResponseRateLimiterTest, BurstThenRateThenDropsPerAddress) {
    LogCapture log;
    // 1000 bytes a second, a burst of 3000.
    ResponseRateLimiter limit(1000, 3000);
    const Clock::time_point t0{};
    struct Step {
        std::chrono::milliseconds at;
        std::uint32_t address;
        std::size_t bytes;
        bool allowed;
        const char* why;
    };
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
    for (const Step& s : steps) {
        EXPECT_EQ(limit.Allow(s.address, s.bytes, t0 + s.at), s.allowed) << s.why;
    }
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

}  // namespace

#include "engine/delivery/response_rate_limiter.h"

#include "engine/base/logger.h"

#include <algorithm>
#include <string>

ResponseRateLimiter::ResponseRateLimiter(double bytes_per_second, double burst_bytes, std::size_t max_tracked)
    : rate_(bytes_per_second), burst_(burst_bytes), max_tracked_(max_tracked) {}

double ResponseRateLimiter::Refill(Bucket& bucket, Clock::time_point now) const {
    if (now > bucket.refilled) {
        const double seconds = std::chrono::duration<double>(now - bucket.refilled).count();
        bucket.tokens = std::min(burst_, bucket.tokens + seconds * rate_);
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
        it = Refill(it->second, now) >= burst_ ? buckets_.erase(it) : std::next(it);
    }
    // Still full: so many addresses drew answers in the last fraction of a
    // second that a new one waits rather than grow the table without bound.
    return buckets_.size() < max_tracked_;
}

bool ResponseRateLimiter::Allow(std::uint32_t address, std::size_t bytes, Clock::time_point now) {
    auto it = buckets_.find(address);
    bool allowed = false;
    if (it == buckets_.end() && MakeRoom(now)) {
        it = buckets_.emplace(address, Bucket{burst_, now}).first;
    }
    if (it != buckets_.end() && Refill(it->second, now) >= static_cast<double>(bytes)) {
        it->second.tokens -= static_cast<double>(bytes);
        allowed = true;
    }
    if (!allowed) {
        ++dropped_total_;
        ++dropped_answers_;
        dropped_bytes_ += bytes;
    }
    Report(now);
    return allowed;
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

#ifndef KESTROVIA_TESTS_SUPPORT_FIXED_UTC_CLOCK_H
#define KESTROVIA_TESTS_SUPPORT_FIXED_UTC_CLOCK_H

#include "engine/base/utc_clock.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <string>

// Holds the engine's UTC clock at a time the test sets, for as long as the
// object lives; the system clock comes back when it goes.
class FixedUtcClock {
public:
    explicit FixedUtcClock(const std::string& utc = "2014-09-25 12:00:00")
        : now_(boost::posix_time::time_from_string(utc)) {
        UtcClock::SetSource([this] { return now_; });
    }
    ~FixedUtcClock() { UtcClock::SetSource(nullptr); }

    FixedUtcClock(const FixedUtcClock&) = delete;
    FixedUtcClock& operator=(const FixedUtcClock&) = delete;

    void Set(const std::string& utc) { now_ = boost::posix_time::time_from_string(utc); }
    void Advance(long seconds) { now_ += boost::posix_time::seconds(seconds); }
    boost::posix_time::ptime Now() const { return now_; }

private:
    boost::posix_time::ptime now_;
};

#endif

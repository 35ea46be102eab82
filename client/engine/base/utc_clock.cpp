#include "engine/base/utc_clock.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <utility>

boost::posix_time::ptime UtcClock::Now() {
    const Source& source = CurrentSource();
    const boost::posix_time::ptime now =
        source ? source() : boost::posix_time::second_clock::universal_time();
    if (now.is_special()) {
        return now;
    }
    const boost::posix_time::time_duration t = now.time_of_day();
    return boost::posix_time::ptime(
        now.date(), boost::posix_time::time_duration(t.hours(), t.minutes(), t.seconds()));
}

void UtcClock::SetSource(Source source) { CurrentSource() = std::move(source); }

UtcClock::Source& UtcClock::CurrentSource() {
    static Source source;
    return source;
}

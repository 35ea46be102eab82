#ifndef KESTROVIA_ENGINE_BASE_UTC_CLOCK_H
#define KESTROVIA_ENGINE_BASE_UTC_CLOCK_H

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <functional>

// The engine's one source of "now" for chunk states and partner links: the
// current UTC time in whole seconds. Every stale-request and retry rule is
// written against this clock, so tests replace its source to set the time
// instead of waiting for it.
class UtcClock {
public:
    using Source = std::function<boost::posix_time::ptime()>;

    // The source's time with the fraction of the second dropped.
    static boost::posix_time::ptime Now();

    // Replaces the system clock; an empty source restores it.
    static void SetSource(Source source);

private:
    static Source& CurrentSource();
};

#endif

#ifndef KESTROVIA_KESTROVIA_DISPATCH_H
#define KESTROVIA_KESTROVIA_DISPATCH_H

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <functional>

// The main program's heartbeat: one timer that fires about every 5 ms and runs
// whichever periodic duties are due, in a fixed order, inside one guarded
// block. Each period counts from the end of the duty's previous run; missed
// periods are not caught up.
class CDispatch {
public:
    // The two UTC clocks the duties are timed by. Tests put their own here to
    // move time without sleeping.
    class Clock {
    public:
        virtual ~Clock() = default;
        // Calendar time in whole seconds.
        virtual boost::posix_time::ptime SecondNow() const = 0;
        // System time at microsecond resolution.
        virtual boost::posix_time::ptime MicroNow() const = 0;
    };
    static const Clock& SystemClock();

    // The periodic work, in the order one tick runs it. An empty duty is never
    // called.
    struct Duties {
        std::function<void()> rtsp;   // every 5 ms, microsecond clock
        std::function<void()> ping;   // every 30 s, whole-second clock
        std::function<void()> query;  // every 180 s, whole-second clock
        std::function<void()> tasks;  // every 200 ms, microsecond clock
        std::function<void()> links;  // every 50 ms, microsecond clock
    };
    // The program's duties on its process-wide objects.
    static Duties DefaultDuties();

    explicit CDispatch(boost::asio::io_context& io);
    CDispatch(boost::asio::io_context& io, const Clock& clock, Duties duties);

    CDispatch(const CDispatch&) = delete;
    CDispatch& operator=(const CDispatch&) = delete;

    // One tick; also the handler of the timer's wait, whose error is not looked
    // at: a tick that comes early only waits again.
    void OnTime();

private:
    void Wait();
    void RunDuties();

    boost::asio::deadline_timer timer_;
    const Clock& clock_;
    Duties duties_;
    boost::posix_time::ptime expiry_;  // on clock_, so that a test clock decides when a tick is due
    boost::posix_time::ptime last_ping_;
    boost::posix_time::ptime last_query_;
    boost::posix_time::ptime last_tasks_;
    boost::posix_time::ptime last_links_;
    boost::posix_time::ptime last_rtsp_;
};

#endif

#include "kestrovia/dispatch.h"

#include "engine/delivery/download_task_mgr.h"
#include "engine/delivery/partner_link_map.h"
#include "engine/base/logger.h"
#include "media/rtsp_session_mgr.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <string>

#ifdef KESTROVIA_TICK_TRACE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#endif

namespace pt = boost::posix_time;

namespace {

#ifdef KESTROVIA_TICK_TRACE
// Measurement builds only (cmake -DKESTROVIA_TICK_TRACE=ON): one line per
// tick to the file that the environment variable KESTROVIA_TICK_TRACE names,
// the monotonic time the tick began and how long after its due time, both in
// microseconds. Flushed once a second: the program is ended from outside.
class TickTrace {
public:
    using Clock = std::chrono::steady_clock;

    TickTrace() {
        if (const char* path = std::getenv("KESTROVIA_TICK_TRACE")) {
            file_ = std::fopen(path, "w");
        }
    }

    void Armed(const pt::time_duration& period) {
        due_ = Clock::now() + std::chrono::microseconds(period.total_microseconds());
        armed_ = true;
    }

    void Began() {
        if (file_ == nullptr || !armed_) {
            return;
        }
        const Clock::time_point now = Clock::now();
        using std::chrono::duration_cast;
        using std::chrono::microseconds;
        std::fprintf(file_, "%lld %lld\n",
                     static_cast<long long>(duration_cast<microseconds>(now.time_since_epoch()).count()),
                     static_cast<long long>(duration_cast<microseconds>(now - due_).count()));
        if (now >= flushed_ + std::chrono::seconds(1)) {
            std::fflush(file_);
            flushed_ = now;
        }
    }

private:
    std::FILE* file_ = nullptr;
    bool armed_ = false;
    Clock::time_point due_;
    Clock::time_point flushed_;
};

TickTrace& Trace() {
    static TickTrace trace;
    return trace;
}
#endif

const pt::time_duration kTickPeriod = pt::milliseconds(5);
const pt::time_duration kFirstTick = pt::milliseconds(50);
const pt::time_duration kRtspPeriod = pt::milliseconds(5);
const pt::time_duration kPingPeriod = pt::seconds(30);
const pt::time_duration kQueryPeriod = pt::seconds(180);
const pt::time_duration kTasksPeriod = pt::milliseconds(200);
const pt::time_duration kLinksPeriod = pt::milliseconds(50);
// The first ping goes out on the first tick; the first periodic query 120 s in.
const pt::time_duration kStartBacklog = pt::seconds(60);

class SystemClockImpl : public CDispatch::Clock {
public:
    pt::ptime SecondNow() const override { return pt::second_clock::universal_time(); }
    pt::ptime MicroNow() const override { return pt::microsec_clock::universal_time(); }
};

using ClockRead = pt::ptime (CDispatch::Clock::*)() const;

// Runs `duty` when its period has passed since `last`, then stamps the end of
// the run. A duty that throws keeps its old stamp and so stays due.
void RunIfDue(const CDispatch::Clock& clock, ClockRead read, const std::function<void()>& duty,
              pt::ptime& last, const pt::time_duration& period) {
    if (!duty) {
        return;
    }
    if ((clock.*read)() >= last + period) {
        duty();
        last = (clock.*read)();
    }
}

}  // namespace

const CDispatch::Clock& CDispatch::SystemClock() {
    static const SystemClockImpl clock;
    return clock;
}

CDispatch::Duties CDispatch::DefaultDuties() {
    Duties duties;
    duties.rtsp = [] { CRTSPSessionMgr::instance().Tick(); };
    duties.ping = [] { CDownloadTaskMgr::instance().ping_tracker(); };
    duties.query = [] { CDownloadTaskMgr::instance().query_peers(); };
    duties.tasks = [] { CDownloadTaskMgr::instance().TickTasks(); };
    duties.links = [] { TickPartnerLinks(GetPartnerLinkMap()); };
    return duties;
}

CDispatch::CDispatch(boost::asio::io_context& io) : CDispatch(io, SystemClock(), DefaultDuties()) {}

CDispatch::CDispatch(boost::asio::io_context& io, const Clock& clock, Duties duties)
    : timer_(io), clock_(clock), duties_(std::move(duties)) {
    const pt::ptime micro_now = clock_.MicroNow();
    expiry_ = micro_now + kFirstTick;
    timer_.expires_from_now(kFirstTick);
    const pt::ptime second_now = clock_.SecondNow();
    last_ping_ = second_now - kStartBacklog;
    last_query_ = second_now - kStartBacklog;
    last_tasks_ = micro_now;
    last_links_ = second_now;
    last_rtsp_ = micro_now;
    OnTime();
}

void CDispatch::Wait() {
    timer_.async_wait([this](const boost::system::error_code&) { OnTime(); });
}

void CDispatch::OnTime() {
    if (clock_.MicroNow() < expiry_) {
        Wait();
        return;
    }
#ifdef KESTROVIA_TICK_TRACE
    Trace().Began();
#endif
    RunDuties();
    expiry_ = clock_.MicroNow() + kTickPeriod;
    boost::system::error_code ec;
    timer_.expires_from_now(kTickPeriod, ec);
#ifdef KESTROVIA_TICK_TRACE
    Trace().Armed(kTickPeriod);
#endif
    if (ec) {
        throw boost::system::system_error(ec, "expires_from_now");
    }
    Wait();
}

void CDispatch::RunDuties() {
    try {
        RunIfDue(clock_, &Clock::MicroNow, duties_.rtsp, last_rtsp_, kRtspPeriod);
        RunIfDue(clock_, &Clock::SecondNow, duties_.ping, last_ping_, kPingPeriod);
        RunIfDue(clock_, &Clock::SecondNow, duties_.query, last_query_, kQueryPeriod);
        RunIfDue(clock_, &Clock::MicroNow, duties_.tasks, last_tasks_, kTasksPeriod);
        RunIfDue(clock_, &Clock::MicroNow, duties_.links, last_links_, kLinksPeriod);
    } catch (const std::exception& e) {
        LogMessage(std::string("CDispatch::OnTime \n") + e.what() + "\n");
    }
}

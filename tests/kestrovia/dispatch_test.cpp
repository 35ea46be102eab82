#include "kestrovia/dispatch.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace pt = boost::posix_time;

// A clock that only moves when the test moves it.
class ManualClock : public CDispatch::Clock {
public:
    explicit ManualClock(pt::ptime start) : now_(start) {}
    pt::ptime SecondNow() const override { return pt::ptime(now_.date(), pt::seconds(now_.time_of_day().total_seconds())); }
    pt::ptime MicroNow() const override { return now_; }
    void Advance(pt::time_duration d) { now_ += d; }

private:
    pt::ptime now_;
};

// Counts the runs of every duty. The test drives the ticks by calling OnTime
// itself and never runs the I/O service, so no real time passes.
class DispatchTest : public ::testing::Test {
protected:
    DispatchTest() : clock_(pt::time_from_string("2026-01-01 12:00:00.000")) {}

    CDispatch::Duties Counting() {
        CDispatch::Duties d;
        d.rtsp = [this] { ++runs_["rtsp"]; };
        d.ping = [this] { ++runs_["ping"]; };
        d.query = [this] { ++runs_["query"]; };
        d.tasks = [this] { ++runs_["tasks"]; };
        d.links = [this] { ++runs_["links"]; };
        return d;
    }

    // Ticks every `step` for `span` of simulated time.
    void TickFor(CDispatch& dispatch, pt::time_duration span, pt::time_duration step = pt::milliseconds(5)) {
        for (pt::time_duration t; t < span; t += step) {
            clock_.Advance(step);
            dispatch.OnTime();
        }
    }

    std::map<std::string, int> Runs() {
        std::map<std::string, int> r = runs_;
        runs_.clear();
        return r;
    }

    boost::asio::io_context io_;
    ManualClock clock_;
    std::map<std::string, int> runs_;
};

using RunMap = std::map<std::string, int>;

TEST_F(DispatchTest, FirstTickComesAfterFiftyMillisecondsWithThePing) {
    CDispatch dispatch(io_, clock_, Counting());
    EXPECT_EQ(Runs(), RunMap{}) << "construction only starts the wait";
    clock_.Advance(pt::milliseconds(49));
    dispatch.OnTime();
    EXPECT_EQ(Runs(), RunMap{}) << "an early completion only waits again";
    clock_.Advance(pt::milliseconds(1));
    dispatch.OnTime();
    EXPECT_EQ(Runs(), (RunMap{{"rtsp", 1}, {"ping", 1}, {"links", 1}}));
}

TEST_F(DispatchTest, EachDutyKeepsItsPeriod) {
    CDispatch dispatch(io_, clock_, Counting());
    clock_.Advance(pt::milliseconds(45));
    // From 50 ms to 1 s: ticks every 5 ms.
    TickFor(dispatch, pt::milliseconds(955));
    RunMap first = Runs();
    EXPECT_EQ(first["rtsp"], 191);
    EXPECT_EQ(first["ping"], 1);
    EXPECT_EQ(first["query"], 0);
    EXPECT_EQ(first["tasks"], 5) << "at 200, 400, 600, 800 and 1000 ms";
    EXPECT_EQ(first["links"], 20) << "at 50, 100, ..., 1000 ms";

    // The first periodic query comes 120 s after construction, then every 180 s.
    TickFor(dispatch, pt::seconds(118), pt::milliseconds(250));
    EXPECT_EQ(Runs()["query"], 0);
    TickFor(dispatch, pt::seconds(2), pt::milliseconds(250));
    RunMap at120 = Runs();
    EXPECT_EQ(at120["query"], 1);
    TickFor(dispatch, pt::seconds(180), pt::milliseconds(250));
    RunMap at300 = Runs();
    EXPECT_EQ(at300["query"], 1);
    EXPECT_EQ(at300["ping"], 6);
}

TEST_F(DispatchTest, PeriodCountsFromTheEndOfTheRun) {
    CDispatch::Duties d;
    std::vector<pt::ptime> starts;
    d.tasks = [&] {
        starts.push_back(clock_.MicroNow());
        clock_.Advance(pt::milliseconds(30));  // a slow step
    };
    CDispatch dispatch(io_, clock_, d);
    TickFor(dispatch, pt::milliseconds(700));
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(starts[1] - starts[0], pt::milliseconds(230)) << "30 ms of work, then 200 ms from its end";
}

TEST_F(DispatchTest, AThrowingDutyStarvesTheOnesAfterIt) {
    testing_support::LogCapture log;
    CDispatch::Duties d = Counting();
    d.query = [this]() -> void {
        ++runs_["query"];
        throw std::runtime_error("query broke");
    };
    CDispatch dispatch(io_, clock_, d);
    TickFor(dispatch, pt::seconds(121));  // the query is due from 120 s on
    Runs();
    TickFor(dispatch, pt::seconds(2));
    RunMap r = Runs();
    EXPECT_EQ(r["query"], 400) << "it stays due and runs on every tick";
    EXPECT_EQ(r["rtsp"], 400) << "duties before it keep their period";
    EXPECT_EQ(r["tasks"], 0);
    EXPECT_EQ(r["links"], 0);

    const std::vector<std::string> messages = testing_support::LogCapture::Messages(log.Finish());
    std::size_t stamped = 0;
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
        if (messages[i] == "CDispatch::OnTime ") {
            EXPECT_EQ(messages[i + 1], "query broke");
            ++stamped;
        }
    }
    EXPECT_EQ(stamped, 601u) << "one line per tick from 120 s to 123 s";
}

TEST_F(DispatchTest, ClockJumpingBackAnHourHoldsEveryDutyUntilItsStampAndPeriod) {
    CDispatch dispatch(io_, clock_, Counting());
    TickFor(dispatch, pt::seconds(10));
    Runs();
    const pt::ptime before_jump = clock_.MicroNow();
    clock_.Advance(-pt::hours(1));
    TickFor(dispatch, pt::minutes(59) + pt::seconds(59));
    EXPECT_EQ(Runs(), RunMap{}) << "every stamp lies in the future";
    TickFor(dispatch, pt::seconds(1) + pt::milliseconds(100));
    ASSERT_GE(clock_.MicroNow(), before_jump);
    RunMap r = Runs();
    EXPECT_GT(r["rtsp"], 0);
    EXPECT_GT(r["links"], 0);
    EXPECT_EQ(r["ping"], 0) << "the ping's stamp was 10 s before the jump: 30 s more";
    TickFor(dispatch, pt::seconds(25));
    EXPECT_EQ(Runs()["ping"], 1);
}

TEST_F(DispatchTest, ClockJumpingForwardRunsEachDutyOnce) {
    CDispatch dispatch(io_, clock_, Counting());
    TickFor(dispatch, pt::seconds(200));
    Runs();
    clock_.Advance(pt::hours(3));
    dispatch.OnTime();
    EXPECT_EQ(Runs(), (RunMap{{"rtsp", 1}, {"ping", 1}, {"query", 1}, {"tasks", 1}, {"links", 1}}));
    clock_.Advance(pt::milliseconds(5));
    dispatch.OnTime();
    EXPECT_EQ(Runs(), (RunMap{{"rtsp", 1}})) << "missed periods are not caught up";
}

TEST(DispatchRealTimeTest, TicksOnTheSystemClock) {
    boost::asio::io_context io;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::chrono::steady_clock::duration> rtsp;
    int ping = 0;
    CDispatch::Duties d;
    d.rtsp = [&] { rtsp.push_back(std::chrono::steady_clock::now() - start); };
    d.ping = [&] { ++ping; };
    CDispatch dispatch(io, CDispatch::SystemClock(), d);
    boost::asio::steady_timer stop(io, std::chrono::milliseconds(300));
    stop.async_wait([&](const boost::system::error_code&) { io.stop(); });
    io.run();
    ASSERT_FALSE(rtsp.empty());
    EXPECT_GE(rtsp.front(), std::chrono::milliseconds(50));
    EXPECT_LT(rtsp.front(), std::chrono::milliseconds(250)) << "a loaded machine may be late, not early";
    EXPECT_GE(rtsp.size(), 3u) << "it keeps ticking (about every 5 ms on an idle machine)";
    EXPECT_LE(rtsp.size(), 51u);
    EXPECT_EQ(ping, 1);
}

}  // namespace

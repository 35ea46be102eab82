// Not a test: measures how long a download task takes to become ready and to
// fill its source window from a real nginx, and how late the 5 ms tick runs
// meanwhile. Run as root (it makes a private network):
//   build/asan/tests/e2e/download_timing [MEGABYTES]
#include "kestrovia/dispatch.h"
#include "engine/delivery/download_task.h"
#include "engine/delivery/download_task_mgr.h"
#include "engine/delivery/host_settings.h"
#include "engine/cache/single_dbcache.h"
#include "support/nginx_server.h"
#include "support/private_network.h"
#include "support/temp_dir.h"
#include "support/test_media.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char* argv[]) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 20.0;
    const auto network = testing_support::EnterPrivateNetwork();
    if (!network.ok) {
        std::fprintf(stderr, "no private network: %s\n", network.why.c_str());
        return 1;
    }
    testing_support::TestMedia media;
    testing_support::AsfMediaOptions options;
    // The test picture compresses to about 0.5 Mbit/s whatever bitrate is
    // asked for, so the size comes from the length.
    options.duration_seconds = megabytes * 8e6 / 500e3;
    options.video_bitrate = 500000;
    const std::string path = media.MakeAsf(options);
    const std::string file_id = path.substr(path.rfind('/'));
    const std::size_t size = testing_support::TestMedia::ReadBytes(path).size();
    testing_support::NginxServer nginx(media.Folder());
    if (!nginx.WaitReady(std::chrono::seconds(10))) {
        return 1;
    }

    testing_support::TempDir dir;
    single_dbcache cache;
    cache.Open(dir.Path());
    boost::asio::io_context io;
    CDownloadTaskMgr manager(cache);
    if (!manager.Init(0, io)) {
        return 1;
    }

    std::vector<double> lateness;
    Clock::time_point last_tick{};
    CDispatch::Duties duties;
    duties.rtsp = [&] {
        const Clock::time_point now = Clock::now();
        if (last_tick != Clock::time_point{}) {
            lateness.push_back(Ms(now - last_tick) - 5.0);
        }
        last_tick = now;
    };
    duties.tasks = [&] { manager.TickTasks(); };
    CDispatch dispatch(io, CDispatch::SystemClock(), duties);

    const Clock::time_point created = Clock::now();
    auto task = manager.CreateTask(io, 10001, file_id, DefaultMediaHost);
    Clock::time_point ready{};
    Clock::time_point filled{};
    std::vector<std::uint32_t> states{task->state_};
    while (Clock::now() - created < std::chrono::seconds(120)) {
        io.run_for(std::chrono::milliseconds(1));
        if (task->state_ != states.back()) {
            states.push_back(task->state_);
        }
        if (ready == Clock::time_point{} && task->state_ == 6) {
            ready = Clock::now();
        }
        if (ready != Clock::time_point{}) {
            bool all = true;
            for (std::uint32_t c = 0; c < SOURCE_WINDOW && c < task->chunks_.chunk_count; ++c) {
                all = all && task->chunks_.records[c].state == CHUNK_HAVE;
            }
            if (all) {
                filled = Clock::now();
                break;
            }
        }
    }
    manager.udp_server_.reset();
    std::sort(lateness.begin(), lateness.end());
    const double p99 = lateness.empty() ? 0 : lateness[lateness.size() * 99 / 100];
    const double worst = lateness.empty() ? 0 : lateness.back();
    std::printf("file: %zu bytes, %u chunks; states:", size, task->chunks_.chunk_count);
    for (std::uint32_t s : states) {
        std::printf(" %u", s);
    }
    std::printf("\nCreateTask to state 6: %.0f ms\n", Ms(ready - created));
    std::printf("state 6 to a full source window (%u chunks): %.0f ms\n", SOURCE_WINDOW, Ms(filled - ready));
    std::printf("5 ms tick lateness over %zu ticks: p99 %.2f ms, worst %.2f ms\n", lateness.size(), p99, worst);
    return 0;
}

// Not a test: how long DESCRIBE waits for its answer on a cold and on a warm
// cache, and how fast a play goes when the player reads as fast as it can.
// Run as root (it makes a private network):
//   build/asan/tests/e2e/play_timing [SECONDS_OF_MEDIA]
#include "support/child_process.h"
#include "support/nginx_server.h"
#include "support/private_network.h"
#include "support/registry_setup.h"
#include "support/rtsp_player.h"
#include "support/temp_dir.h"
#include "support/test_media.h"

#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Play {
    double describe_ms;
    double play_ms;
    std::size_t packets;
    std::uint64_t bytes;
};

Play PlayOnce(const std::string& file_id) {
    const std::string url = "rtsp://127.0.0.1:554" + file_id;
    for (int i = 0; i < 200; ++i) {  // until the server listens
        try {
            testing_support::RtspPlayer probe;
            break;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    testing_support::RtspPlayer player;
    const Clock::time_point asked = Clock::now();
    player.Describe(url);
    const Clock::time_point described = Clock::now();
    player.Setup(url + "/video");
    player.Setup(url + "/audio");
    const Clock::time_point play = Clock::now();
    player.Play();
    const std::size_t packets = player.PlayToEnd(std::chrono::minutes(10));
    const Clock::time_point ended = Clock::now();
    player.Teardown();
    return Play{Ms(described - asked), Ms(ended - play), packets, player.BytesReceived()};
}

}  // namespace

int main(int argc, char* argv[]) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    const auto network = testing_support::EnterPrivateNetwork();
    if (!network.ok) {
        std::fprintf(stderr, "no private network: %s\n", network.why.c_str());
        return 1;
    }
    testing_support::TestMedia media;
    testing_support::AsfMediaOptions options;
    options.duration_seconds = seconds;
    const std::string path = media.MakeAsf(options);
    const std::string file_id = path.substr(path.rfind('/'));
    testing_support::NginxServer nginx(media.Folder());
    if (!nginx.WaitReady(std::chrono::seconds(10))) {
        return 1;
    }
    testing_support::TempDir dir;
    testing_support::WriteInstallDirectory(dir.File("registry"), dir.Path());
    auto start = [&] {
        return std::make_unique<testing_support::ChildProcess>(
            std::vector<std::string>{KESTROVIA_BINARY},
            std::map<std::string, std::string>{{"KESTROVIA_REGISTRY", dir.File("registry")}}, dir.File("output"));
    };
    auto kestrovia = start();
    const Play cold = PlayOnce(file_id);
    kestrovia->Kill(SIGKILL);
    kestrovia->WaitExit(std::chrono::seconds(10));
    kestrovia = start();
    const Play warm = PlayOnce(file_id);
    kestrovia->Kill(SIGKILL);

    const double media_ms = seconds * 1000.0;
    for (const auto& [name, p] : {std::pair<const char*, Play>{"cold", cold}, {"warm", warm}}) {
        std::printf("%s: DESCRIBE answered after %.0f ms; %zu packets (%llu bytes) in %.0f ms = %.2f MB/s, "
                    "%.1f x the media's own pace, %.2f ms per packet\n",
                    name, p.describe_ms, p.packets, static_cast<unsigned long long>(p.bytes), p.play_ms,
                    static_cast<double>(p.bytes) / p.play_ms / 1000.0, media_ms / p.play_ms,
                    p.play_ms / static_cast<double>(p.packets));
    }
    return 0;
}

// kestrovia-player: plays one file from the local media server to its end and
// writes what it received as an ASF file.
//
//   kestrovia-player [--pace SPEED] rtsp://127.0.0.1:554/<file id> OUTPUT.asf
//
// With --pace it reads the stream only as fast as the media plays, SPEED
// times its own pace (1: as a person watching), through a small receive
// buffer, so the program's play position moves at that pace.
//
// Exit code 0 when every data packet of the file arrived and the file was
// written; 1 with the reason on standard error otherwise; 2 for bad arguments.
#include "support/rtsp_player.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    const bool paced = argc == 5 && std::string(argv[1]) == "--pace";
    const double pace = paced ? std::atof(argv[2]) : 0.0;
    if ((argc != 3 && !paced) || (paced && !(pace > 0.0))) {
        std::fprintf(stderr, "usage: %s [--pace SPEED] rtsp://127.0.0.1:554/<file id> OUTPUT.asf\n",
                     argc > 0 ? argv[0] : "kestrovia-player");
        return 2;
    }
    const std::string url = argv[paced ? 3 : 1];
    const std::string output = argv[paced ? 4 : 2];
    bool progress_shown = false;  // the progress line waits for its line end
    try {
        const auto [host, port] = testing_support::RtspPlayer::HostAndPort(url);
        testing_support::RtspPlayer player(host, port);
        if (paced) {
            player.SetReceiveBuffer(16384);
        }
        player.Describe(url);
        player.Setup(url + "/video");
        player.Setup(url + "/audio");
        player.Play();
        const auto start = std::chrono::steady_clock::now();
        const auto show = [&progress_shown](std::size_t done, std::uint64_t total) {
            std::fprintf(stdout, "\rreceived %zu/%llu packets", done, static_cast<unsigned long long>(total));
            std::fflush(stdout);
            progress_shown = true;
        };
        const std::size_t received = paced ? player.PlayToEndPaced(std::chrono::minutes(30), pace, show)
                                           : player.PlayToEnd(std::chrono::minutes(30), show);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stdout, "\n");
        progress_shown = false;
        if (received < player.TotalPackets()) {
            std::fprintf(stderr, "kestrovia-player: the server closed the connection after %zu of %llu packets\n",
                         received, static_cast<unsigned long long>(player.TotalPackets()));
            return 1;
        }
        player.Teardown();
        player.Close();
        player.WriteAsf(output);
        std::fprintf(stdout, "%s: %zu packets of %u bytes in %.1f s (%llu bytes received), header %llu bytes\n",
                     output.c_str(), received, player.PacketSize(), seconds,
                     static_cast<unsigned long long>(player.BytesReceived()),
                     static_cast<unsigned long long>(player.Sdp().Header().object_size));
        return 0;
    } catch (const std::exception& error) {
        if (progress_shown) {
            std::fprintf(stdout, "\n");
        }
        std::fprintf(stderr, "kestrovia-player: %s\n", error.what());
        return 1;
    }
}

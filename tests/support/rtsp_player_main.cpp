// kestrovia-player: plays one file from the local media server to its end and
// writes what it received as an ASF file.
//
//   kestrovia-player rtsp://127.0.0.1:554/<file id> OUTPUT.asf
//
// Exit code 0 when every data packet of the file arrived and the file was
// written; 1 with the reason on standard error otherwise; 2 for bad arguments.
#include "support/rtsp_player.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s rtsp://127.0.0.1:554/<file id> OUTPUT.asf\n",
                     argc > 0 ? argv[0] : "kestrovia-player");
        return 2;
    }
    const std::string url = argv[1];
    const std::string output = argv[2];
    bool progress_shown = false;  // the progress line waits for its line end
    try {
        const auto [host, port] = testing_support::RtspPlayer::HostAndPort(url);
        testing_support::RtspPlayer player(host, port);
        player.Describe(url);
        player.Setup(url + "/video");
        player.Setup(url + "/audio");
        player.Play();
        const auto start = std::chrono::steady_clock::now();
        const std::size_t received =
            player.PlayToEnd(std::chrono::minutes(30), [&progress_shown](std::size_t done, std::uint64_t total) {
                std::fprintf(stdout, "\rreceived %zu/%llu packets", done, static_cast<unsigned long long>(total));
                std::fflush(stdout);
                progress_shown = true;
            });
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

// Not a test: how many bytes viewers take from the media host once partners
// hold the file, while the player reads at the media's own pace. Three
// viewers' PCs as in peer_network_test (1 and 2 behind router A, 3 behind
// router B); viewer 1 plays first (the single-viewer baseline: the whole
// file from the media host), then 2, then 3. Beside them the floor of the
// design: what a viewer whose partners hold everything still takes from the
// media host (chunks 0 to 49, the header chunk, the index chunks).
// Run as root:
//   build/rel/tests/e2e/peer_timing [SECONDS_OF_MEDIA=180] [SPEED=1] [FOLDER]
// With FOLDER, each viewer's log is copied there as vN.log at the end.
#include "e2e/peer_network.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace {

constexpr std::uint64_t kChunk = 32768;

void Report(const char* who, const PeerNetwork::SourceUse& use, const PeerNetwork::Play& play, const SourceFloor& floor) {
    std::printf("%s: %llu bytes from the media host (%zu range answers, %u HEAD) = %.1f %% of the file, %.2f x the "
                "floor; %zu/%llu packets in %.1f s%s\n",
                who, static_cast<unsigned long long>(use.bytes), use.chunks.size(), use.heads,
                100.0 * static_cast<double>(use.bytes) / static_cast<double>(floor.file_size),
                static_cast<double>(use.bytes) / static_cast<double>(floor.bytes), play.packets,
                static_cast<unsigned long long>(play.total_packets), play.seconds,
                play.first_wrong_packet < 0 ? "" : (", WRONG: " + play.wrong).c_str());
}

// Where the bytes above the floor went: chunks the media host sent that the
// floor does not need, split by what the viewer's log says about them.
void Difference(const char* who, const PeerNetwork::Viewer& v, const std::string& file_id,
                const PeerNetwork::SourceUse& use, const SourceFloor& floor) {
    std::map<std::uint32_t, unsigned> times;
    for (const std::uint32_t c : use.chunks) {
        ++times[c];
    }
    std::set<std::uint32_t> asked, answered;
    for (const std::string& m : v.Messages()) {
        const bool ask = m.rfind("$$$$$$ 1:  Send CSendRequestDataCmd to partner ", 0) == 0;
        const bool got = m.rfind("$$$$$ 2: Receive a CMDID_QUERYDATA_RES cmd from ", 0) == 0;
        if ((ask || got) && m.find(file_id) != std::string::npos) {
            const std::string line = m.substr(0, m.find('\n'));
            const std::uint32_t c = static_cast<std::uint32_t>(std::stoul(line.substr(line.rfind(' ') + 1)));
            (ask ? asked : answered).insert(c);
        }
    }
    unsigned repeats = 0, unanswered = 0, never_asked = 0;
    std::uint64_t floor_missing = 0;
    std::string never_ranges;  // "a-b c d-e"
    std::uint32_t range_start = 0, range_end = 0;
    const auto close_range = [&] {
        never_ranges += (never_ranges.empty() ? "" : " ") + std::to_string(range_start) +
                        (range_end != range_start ? "-" + std::to_string(range_end) : "");
    };
    for (const auto& [c, n] : times) {
        repeats += n - 1;
        if (floor.chunks.count(c) != 0) {
            continue;
        }
        if (asked.count(c) != 0 && answered.count(c) == 0) {
            ++unanswered;
        } else if (asked.count(c) == 0) {
            if (never_asked++ != 0 && c == range_end + 1) {
                range_end = c;
            } else {
                if (never_asked > 1) {
                    close_range();
                }
                range_start = range_end = c;
            }
        }
    }
    if (never_asked > 0) {
        close_range();
    }
    for (const std::uint32_t c : floor.chunks) {
        floor_missing += times.count(c) == 0 ? 1u : 0u;
    }
    std::printf("  %s above the floor: %u chunks asked of a partner and never answered, then taken from the media "
                "host; %u never asked of a partner (chunks %s: the source window reached them first); %u "
                "answers repeated a range already asked; %llu floor chunks not from the media host; %zu chunks from "
                "partners\n",
                who, unanswered, never_asked, never_ranges.c_str(), repeats,
                static_cast<unsigned long long>(floor_missing), answered.size());
}

}  // namespace

int main(int argc, char* argv[]) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 180.0;
    const double speed = argc > 2 ? std::atof(argv[2]) : 1.0;
    const std::string why = PeerNetwork::Unavailable();
    if (!why.empty()) {
        std::fprintf(stderr, "cannot run here: %s\n", why.c_str());
        return 1;
    }
    try {
        PeerNetwork net;
        PeerNetwork::Viewer& v1 = net.AddViewer("v1", "ra");
        PeerNetwork::Viewer& v2 = net.AddViewer("v2", "ra");
        PeerNetwork::Viewer& v3 = net.AddViewer("v3", "rb");
        testing_support::AsfMediaOptions options;
        options.duration_seconds = seconds;
        const std::string file_id = net.Publish(options);
        const SourceFloor floor = SourceFloor::Of(testing_support::TestMedia::ReadBytes(net.SourcePath(file_id)));
        std::printf("file %s: %llu bytes, %llu chunks, %.0f s of media, played at %.1f x its pace\n", file_id.c_str(),
                    static_cast<unsigned long long>(floor.file_size),
                    static_cast<unsigned long long>((floor.file_size + kChunk - 1) / kChunk), seconds, speed);
        std::printf("floor: %zu chunks, %llu bytes = %.1f %% of the file\n", floor.chunks.size(),
                    static_cast<unsigned long long>(floor.bytes),
                    100.0 * static_cast<double>(floor.bytes) / static_cast<double>(floor.file_size));
        std::fflush(stdout);
        net.Start(v1);
        net.Start(v2);
        net.Start(v3);

        std::size_t mark = net.AccessLog().size();
        const PeerNetwork::Play play1 = net.PlayWhole(v1, file_id, speed);
        const PeerNetwork::SourceUse use1 = net.SourceUseSince(mark);
        Report("viewer 1 (alone, the baseline)", use1, play1, floor);
        std::fflush(stdout);
        // Restarts list the file in the next first ping (the cache keeps the list).
        net.Stop(v1);
        net.Start(v1);
        testing_support::WaitUntil([&] { return net.Tracker().Holds(v1.peer_id, file_id); }, std::chrono::seconds(10));

        mark = net.AccessLog().size();
        const PeerNetwork::Play play2 = net.PlayWhole(v2, file_id, speed);
        const PeerNetwork::SourceUse use2 = net.SourceUseSince(mark);
        Report("viewer 2 (viewer 1 on its LAN)", use2, play2, floor);
        Difference("viewer 2", v2, file_id, use2, floor);
        std::fflush(stdout);
        net.Stop(v2);
        net.Start(v2);
        testing_support::WaitUntil([&] { return net.Tracker().Holds(v2.peer_id, file_id); }, std::chrono::seconds(10));

        mark = net.AccessLog().size();
        const PeerNetwork::Play play3 = net.PlayWhole(v3, file_id, speed);
        const PeerNetwork::SourceUse use3 = net.SourceUseSince(mark);
        Report("viewer 3 (viewers 1 and 2 behind another router)", use3, play3, floor);
        Difference("viewer 3", v3, file_id, use3, floor);
        if (argc > 3) {
            for (const PeerNetwork::Viewer* v : {&v1, &v2, &v3}) {
                std::ofstream(std::string(argv[3]) + "/" + v->name + ".log") << v->Log();
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "peer_timing: %s\n", e.what());
        return 1;
    }
}

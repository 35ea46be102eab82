#ifndef KESTROVIA_TESTS_E2E_PEER_NETWORK_H
#define KESTROVIA_TESTS_E2E_PEER_NETWORK_H

#include "support/child_process.h"
#include "support/nat_network.h"
#include "support/nginx_server.h"
#include "support/rtsp_player.h"
#include "support/test_media.h"
#include "support/test_tracker.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Viewers' PCs running the real kestrovia behind two home routers, with the
// test tracker and nginx as the media host on the internet between them:
//
//   internet 10.200.0.1: TestTracker :8000, nginx :10001
//     router "ra" 10.200.0.11 (masquerade) -- viewers on 10.201.1.0/24
//     router "rb" 10.200.0.12 (masquerade) -- viewers on 10.201.2.0/24
//
// Each viewer has a registry and data directory of its own and its program
// runs inside its PC's namespace; its player is a test player whose socket
// is made there. Everything ends with the object.
class PeerNetwork {
public:
    struct Viewer {
        std::string name;
        std::string router;
        std::string lan_address;
        std::unique_ptr<testing_support::TempDir> dir;
        std::unique_ptr<testing_support::ChildProcess> process;
        std::string peer_id;

        std::string Log() const;
        // The log's messages without their time stamps, lines of one message joined.
        std::vector<std::string> Messages() const;
        bool LogHas(const std::string& message) const;
        // The first lines of the messages that contain `part`, for a failure's message.
        std::string Grep(const std::string& part) const;
        std::size_t Count(const std::string& message_start) const;
    };

    struct Play {
        std::size_t packets = 0;
        std::uint64_t total_packets = 0;
        std::int64_t first_wrong_packet = -1;  // against the source file; -1: all equal
        std::string wrong;                      // what was wrong there
        double seconds = 0;
    };

    // What a viewer took from the media host, from nginx's access log.
    struct SourceUse {
        std::vector<std::uint32_t> chunks;  // each range answer's first chunk, in log order
        std::uint64_t bytes = 0;           // body bytes of every answer
        unsigned heads = 0;
    };

    // Empty when it can run here, else why not (for GTEST_SKIP).
    static std::string Unavailable();

    PeerNetwork();
    ~PeerNetwork();

    // A PC on the router's LAN with the program not started yet.
    Viewer& AddViewer(const std::string& name, const std::string& router);
    // Starts the viewer's program and waits for its first ping at the tracker.
    void Start(Viewer& viewer);
    void Stop(Viewer& viewer);

    std::string Publish(const testing_support::AsfMediaOptions& options);
    std::string SourcePath(const std::string& file_id) const { return media_.Folder() + file_id; }

    // A test player connected to the viewer's local media server, its
    // socket made in the viewer's PC, where 127.0.0.1:554 is its program's.
    // Throws when the server does not answer within 60 s.
    std::unique_ptr<testing_support::RtspPlayer> ConnectPlayer(Viewer& viewer);

    // A whole play of the file on the viewer's local media server; `speed` 0
    // reads as fast as the server sends, else at that multiple of the
    // media's own pace. Every packet is checked against the source file.
    // Waits for the end of the file's task afterwards. Throws when the play
    // has not ended within `timeout`.
    Play PlayWhole(Viewer& viewer, const std::string& file_id, double speed,
                   std::chrono::milliseconds timeout = std::chrono::minutes(30));

    std::vector<std::string> AccessLog() const { return nginx_->AccessLog(); }
    // The access log's lines from `from` on.
    SourceUse SourceUseSince(std::size_t from) const;

    testing_support::TestTracker& Tracker() { return *tracker_; }
    testing_support::NatNetwork& Net() { return *net_; }

    // Chunk numbers of `message_start` lines ("... chunk: N") in a log.
    static std::set<std::uint32_t> ChunksOf(const Viewer& viewer, const std::string& message_start);

private:
    testing_support::TestMedia media_;
    std::unique_ptr<testing_support::NatNetwork> net_;
    std::unique_ptr<testing_support::TestTracker> tracker_;
    std::unique_ptr<testing_support::NginxServer> nginx_;
    std::vector<std::unique_ptr<Viewer>> viewers_;
};

// The chunks that a viewer whose partners hold the whole file must still
// take from the media host: 0 to 49 (the source window before it moves and
// the ten chunks after it that neither source asks for), the header chunk,
// and every chunk from the index search's start to the end of the file.
struct SourceFloor {
    std::set<std::uint32_t> chunks;
    std::uint64_t bytes = 0;
    std::uint64_t file_size = 0;

    static SourceFloor Of(const std::vector<std::uint8_t>& file);
};

#endif

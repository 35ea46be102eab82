// The real kestrovia against a peer list forged in the tracker's name: how
// many partner links it makes and how many datagrams those links send.
//
//   private network (this process, the program, nginx)
//     kv0 10.200.0.1: tracker socket :8000, the program :18181
//     route 10.201.0.0/16 via 10.200.0.2
//       |
//   sink host (a thread in a network namespace of its own)
//     kv1 10.200.0.2, every address of 10.201.0.0/16 local,
//     one socket on :18181 that counts what arrives for each of them
//
// Every listed peer lies in 10.201.0.0/16, so each handshake the program
// sends ends at the sink, and each NAT punch request at the tracker socket:
// nothing leaves the two namespaces. The sink answers the handshakes to the
// addresses it is told to, from those addresses, as the listed peers would.
#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_head.h"
#include "support/child_process.h"
#include "support/command_datagram.h"
#include "support/log_reader.h"
#include "support/namespace_host.h"
#include "support/private_network.h"
#include "support/rtsp_player.h"
#include "support/tracker_wire.h"
#include "support/udp_listener.h"

#include "e2e/installed_program_test.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::LogReader;
using testing_support::ReadFile;
using testing_support::WaitUntil;
namespace wire = testing_support::tracker_wire;

constexpr std::uint16_t kHandshake = 211;
constexpr std::size_t kListed = 1000;
constexpr std::size_t kBound = 64;          // the program's candidates per task
constexpr std::size_t kHandshakes = 12;     // per link, in 77 s
constexpr std::uint16_t kPeerPort = 18181;  // every listed peer's
constexpr char kSinkAddress[] = "10.200.0.2";
constexpr char kSinkNet[] = "10.201.0.0/16";

std::uint32_t ListedAddress(std::size_t n) {
    return wire::ParseDotted("10.201." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1));
}

bool RunIp(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess ip(argv, {}, "/dev/null");
    return ip.WaitExit(10s) == 0;
}

// A UDP socket whose own thread counts the datagrams that arrive, by command
// id and by destination address, and answers the handshakes to the addresses
// it is told to. It is made and bound on the calling thread, so in that
// thread's network namespace.
class CountingSocket {
public:
    CountingSocket(const std::string& address, std::uint16_t port) {
        ok_ = Bind(address, port);
        if (ok_) {
            thread_ = std::thread([this] { Run(); });
        }
    }

    ~CountingSocket() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }

    CountingSocket(const CountingSocket&) = delete;
    CountingSocket& operator=(const CountingSocket&) = delete;

    // True when the socket is bound.
    bool Ready() const { return ok_; }

    std::size_t Count(std::uint16_t command) const {
        std::size_t n = 0;
        for (const auto& [to, count] : PerDestination(command)) {
            n += count;
        }
        return n;
    }

    // Destination address (host order) -> how many datagrams of `command`.
    std::map<std::uint32_t, std::size_t> PerDestination(std::uint16_t command) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::map<std::uint32_t, std::size_t> out;
        for (const auto& [to, counts] : counts_) {
            const auto it = counts.find(command);
            if (it != counts.end()) {
                out[to] = it->second;
            }
        }
        return out;
    }

    // The source of the first datagram of `command`, once one has come.
    std::optional<sockaddr_in> FirstFrom(std::uint16_t command) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = first_from_.find(command);
        return it == first_from_.end() ? std::nullopt : std::optional<sockaddr_in>(it->second);
    }

    bool SendTo(const std::vector<std::uint8_t>& bytes, const sockaddr_in& to) const {
        return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(bytes.size());
    }

    // From now on a handshake (211) to an address for which `peer_id_at`
    // gives a peer id is answered (212) with that id, from that address.
    void AnswerHandshakes(std::function<std::optional<std::string>(std::uint32_t to)> peer_id_at) {
        std::lock_guard<std::mutex> lock(mutex_);
        peer_id_at_ = std::move(peer_id_at);
    }

private:
    void Run() {
        std::vector<std::uint8_t> buffer(65536);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
            iovec iov{buffer.data(), buffer.size()};
            sockaddr_in from{};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT);
            if (n < 8) {
                continue;
            }
            std::uint32_t to = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    to = ntohl(info.ipi_addr.s_addr);
                }
            }
            const auto command = static_cast<std::uint16_t>(buffer[6] << 8 | buffer[7]);
            std::lock_guard<std::mutex> lock(mutex_);
            ++counts_[to][command];
            first_from_.emplace(command, from);
            if (command == kHandshake && peer_id_at_) {
                if (const auto id = peer_id_at_(to)) {
                    Answer(*id, to, from);
                }
            }
        }
    }

    // A 212 with `peer_id` from `local`, one of the host's own addresses.
    void Answer(const std::string& peer_id, std::uint32_t local, const sockaddr_in& to) const {
        const std::vector<std::uint8_t> bytes =
            testing_support::EncodeDatagram(CMDID_JOINPARTNER_RES, TSendHandShakeResCmdBody{peer_id});
        in_addr source{};
        source.s_addr = htonl(local);
        testing_support::SendFromAddress(fd_, bytes.data(), bytes.size(), source, to);
    }

    bool Bind(const std::string& address, std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        // Room for a burst of a thousand handshakes at once, so that what the
        // program sends is what is counted.
        const int room = 16 * 1024 * 1024;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        return fd_ >= 0 && inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1 &&
               setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0 &&
               setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) == 0 &&
               bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    bool ok_ = false;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::map<std::uint16_t, std::size_t>> counts_;
    std::map<std::uint16_t, sockaddr_in> first_from_;
    std::function<std::optional<std::string>(std::uint32_t)> peer_id_at_;
    std::thread thread_;  // last: it uses everything above
};

// The sink host: kSinkAddress on the private network, every address of
// kSinkNet its own (a local route), so one socket on kPeerPort receives
// whatever is sent to any of them. It never answers.
class SinkHost {
public:
    SinkHost() : host_(kSinkAddress, {kSinkNet}, [this](const std::atomic<bool>&) { MakeSocket(); }) {
        if (host_.Ok()) {
            made_.get_future().wait();
            ok_ = socket_->Ready();
        }
    }

    bool Ok() const { return ok_; }
    CountingSocket& Socket() { return *socket_; }

private:
    // On the host's thread, so the socket is the host's; it counts on after
    // that thread has ended.
    void MakeSocket() {
        socket_ = std::make_unique<CountingSocket>("0.0.0.0", kPeerPort);
        made_.set_value();
    }

    std::promise<void> made_;
    std::unique_ptr<CountingSocket> socket_;
    bool ok_ = false;
    testing_support::NamespaceHost host_;  // last: its thread makes the socket
};

class PeerListTest : public InstalledProgramTest {
protected:
    void SetUp() override {
        InstalledProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        tracker_ = std::make_unique<CountingSocket>(testing_support::kTestHostAddress, 8000);
        ASSERT_TRUE(tracker_->Ready());
        sink_ = std::make_unique<SinkHost>();
        ASSERT_TRUE(sink_->Ok()) << "the sink host's network";
        ASSERT_TRUE(RunIp({"route", "add", kSinkNet, "via", kSinkAddress, "dev", "kv0"}));
    }

    LogReader ReadLog() const { return LogReader::OfFile(LogPath()); }

    // Opens a session on the file and keeps it open, so the task lives and
    // is ready (DESCRIBE is answered only then); its creation sent the peer
    // query.
    std::unique_ptr<testing_support::RtspPlayer> Describe(const std::string& file_id) {
        auto player = std::make_unique<testing_support::RtspPlayer>();
        player->SetAnswerTimeout(30s);
        player->Describe("rtsp://127.0.0.1:554" + file_id);
        return player;
    }

    // Sends the program, in the tracker's name and to where its first peer
    // query came from, a peer list for the file naming the listed peers
    // `first` to `first + count - 1`; returns once the program has read it.
    void ForgeList(const std::string& file_id, std::size_t first, std::size_t count) {
        ASSERT_TRUE(WaitUntil([&] { return tracker_->FirstFrom(wire::kQuery).has_value(); }, 10s));
        wire::PeerList list;
        list.file_id = file_id;
        list.public_ip = wire::ParseDotted(testing_support::kTestHostAddress);
        for (std::size_t n = first; n < first + count; ++n) {
            list.peers.push_back(wire::ListedPeer{"forged-" + std::to_string(n), ListedAddress(n), ListedAddress(n),
                                                  kPeerPort});
        }
        const std::vector<std::uint8_t> forged = wire::Encode(list);
        ASSERT_LE(forged.size(), wire::kDatagramMax);
        const std::string read = ":: : :: Query peers:" + std::to_string(count);
        const std::size_t before = ReadLog().CountStartingWith(read);
        ASSERT_TRUE(tracker_->SendTo(forged, *tracker_->FirstFrom(wire::kQuery)));
        ASSERT_TRUE(WaitUntil([&] { return ReadLog().CountStartingWith(read) > before; }, 10s)) << ReadFile(LogPath());
    }

    // The peer ids of the links in the program's map, from its log: each
    // made, less each erased.
    std::set<std::string> Links() const {
        const std::string made = "+++ Create a partner link +++";
        const std::vector<std::string> erased{"-+------+- Delete a partner link that no task lists: ",
                                              "-+------+- Delete a parnter link because nat punch failed!: "};
        std::set<std::string> links;
        for (const std::string& m : ReadLog().Messages()) {
            if (m.rfind(made, 0) == 0) {
                links.insert(m.substr(made.size()));
            }
            for (const std::string& e : erased) {
                if (m.rfind(e, 0) == 0) {
                    links.erase(m.substr(e.size()));
                }
            }
        }
        return links;
    }

    // The lines of one message that start with `start`: the peer list's
    // message has a line for each candidate and one for those passed over.
    static std::size_t LinesStartingWith(const std::string& message, const std::string& start) {
        std::size_t n = 0;
        std::istringstream lines(message);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(start, 0) == 0) {
                ++n;
            }
        }
        return n;
    }

    std::unique_ptr<CountingSocket> tracker_;
    std::unique_ptr<SinkHost> sink_;
};

// One forged 203 lists 1,000 peers for a file that a player has open. The
// program keeps at most its bound of them as candidates, and in the 80 s
// after the list the links of those alone send their twelve handshakes each
// (to the sink) and a NAT punch request with each (to the tracker).
TEST_F(PeerListTest, AForgedListOfAThousandPeersMakesAtMostTheBoundOfLinks) {
    // The route reaches the sink before the program is started.
    {
        testing_support::UdpListener probe(testing_support::kTestHostAddress, 0);
        const std::vector<std::uint8_t> datagram{0, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_TRUE(probe.SendTo(datagram, "10.201.9.9", kPeerPort));
        ASSERT_TRUE(WaitUntil([&] { return sink_->Socket().Count(0) == 1; }, 5s));
    }

    testing_support::AsfMediaOptions options;
    options.duration_seconds = 2;
    const std::string file_id = Publish(options);
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const auto player = Describe(file_id);
    const auto sent_at = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(ForgeList(file_id, 0, kListed));
    constexpr char kPeerList[] = ":: : :: Query peers:1000";

    // The window: it ends early only when the program does.
    const auto window_end = sent_at + 80s;
    WaitUntil([&] { return !kestrovia_->Running(); },
              std::chrono::duration_cast<std::chrono::milliseconds>(window_end - std::chrono::steady_clock::now()));
    ASSERT_TRUE(kestrovia_->Running()) << ReadFile(dir_.File("output"));
    const auto handshakes = sink_->Socket().PerDestination(kHandshake);
    const std::size_t handshake_count = sink_->Socket().Count(kHandshake);
    const std::size_t punch_count = tracker_->Count(wire::kNatPunch);
    const std::string peer_list = ReadLog().After(kPeerList).value_or("");
    const std::size_t candidates = LinesStartingWith(peer_list, " add a candidates: ");
    std::printf("forged peer list of %zu: %zu candidates; in 80 s %zu handshakes to %zu addresses and %zu NAT punch "
                "requests to the tracker (bound %zu x %zu = %zu)\n",
                kListed, candidates, handshake_count, handshakes.size(), punch_count, kBound, kHandshakes,
                kBound * kHandshakes);

    EXPECT_EQ(candidates, kBound);
    EXPECT_EQ(LinesStartingWith(peer_list, " passed over 936 peers: at most 64 candidates"), 1u);
    ASSERT_EQ(handshakes.size(), kBound) << "one link per candidate";
    for (std::size_t n = 0; n < kBound; ++n) {
        const auto it = handshakes.find(ListedAddress(n));
        ASSERT_NE(it, handshakes.end()) << "the first listed peers are the candidates: "
                                        << wire::Dotted(ListedAddress(n));
        EXPECT_GE(it->second, kHandshakes - 1) << wire::Dotted(it->first);
        EXPECT_LE(it->second, kHandshakes) << wire::Dotted(it->first);
    }
    EXPECT_LE(handshake_count, kBound * kHandshakes);
    EXPECT_LE(punch_count, kBound * kHandshakes);
    EXPECT_GE(punch_count, handshake_count) << "each handshake goes with a NAT punch request";

    // The links fail once their attempts have run out and go with their
    // candidates; nothing more is sent to the listed peers.
    EXPECT_TRUE(WaitUntil([&] {
        return ReadLog().CountStartingWith("-+------+- Delete a parnter link because nat punch failed!: forged-") ==
               kBound;
    }, 15s));
    EXPECT_LE(sink_->Socket().Count(kHandshake), kBound * kHandshakes);
    player->Close();
}

// Three sessions on one file, each given a forged peer list. The peers of
// the first two never answer, and their sessions end while their links are
// still shaking hands; the peers of the third answer, and its session stays
// open. Once the attempts of the first links have run out, 77 s after they
// were made, the program is left with the links of the open session alone,
// connected, instead of every link it ever made.
TEST_F(PeerListTest, LinksOfEndedSessionsLeaveOnceTheirAttemptsRunOut) {
    testing_support::AsfMediaOptions options;
    options.duration_seconds = 2;
    const std::string file_id = Publish(options);
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    constexpr std::size_t kPerSession = 10;
    const auto links_made = [&](std::size_t n) {
        return WaitUntil([&] { return ReadLog().CountStartingWith("! Add a partner link: forged-") >= n; }, 10s);
    };
    const auto first_links = std::chrono::steady_clock::now();
    for (std::size_t session = 0; session < 2; ++session) {
        const auto player = Describe(file_id);
        ASSERT_NO_FATAL_FAILURE(ForgeList(file_id, session * kPerSession, kPerSession));
        ASSERT_TRUE(links_made((session + 1) * kPerSession)) << ReadFile(LogPath());
        player->Close();
        ASSERT_TRUE(WaitUntil([&] {
            return ReadLog().CountStartingWith("=====  Release a CDownLoadTask  =====") == session + 1;
        }, 10s));
    }

    constexpr std::size_t kOpen = 2 * kPerSession;
    constexpr std::size_t kAnswering = 5;
    std::set<std::string> open_links;
    std::map<std::uint32_t, std::string> answering;
    for (std::size_t n = kOpen; n < kOpen + kAnswering; ++n) {
        open_links.insert("forged-" + std::to_string(n));
        answering[ListedAddress(n)] = "forged-" + std::to_string(n);
    }
    sink_->Socket().AnswerHandshakes([answering](std::uint32_t to) -> std::optional<std::string> {
        const auto it = answering.find(to);
        return it == answering.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    const auto player = Describe(file_id);
    ASSERT_NO_FATAL_FAILURE(ForgeList(file_id, kOpen, kAnswering));
    ASSERT_TRUE(links_made(kOpen + kAnswering));
    ASSERT_EQ(Links().size(), kOpen + kAnswering);

    std::set<std::string> links;
    const bool settled = WaitUntil([&] {
        links = Links();
        return links == open_links;
    }, 120s);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - first_links).count();
    std::printf("links after two ended sessions of %zu unanswering peers each and one open session of %zu "
                "answering peers: %zu, %.0f s after the first were made\n",
                kPerSession, kAnswering, links.size(), seconds);
    EXPECT_TRUE(settled) << links.size() << " links left, " << kAnswering << " in use";
    const auto queried = sink_->Socket().PerDestination(CMDID_QUERYBITMAP_REQ);
    for (const auto& [address, id] : answering) {
        EXPECT_EQ(queried.count(address), 1u) << id << " is connected and asked for its bitmap";
    }
    for (const auto& [address, count] : sink_->Socket().PerDestination(kHandshake)) {
        EXPECT_LE(count, kHandshakes) << wire::Dotted(address) << ": one cycle of attempts";
    }
    player->Close();
}

}  // namespace

// Not a test: what floods of bitmap, chunk and handshake requests (213, 215,
// 211) cost the program, for the tree's own binary and, beside it in the
// same run, another one (an older build). Run as root; it makes private
// networks:
//   build/rel-trace/tests/e2e/answer_timing [OTHER_KESTROVIA] [SECONDS_OF_MEDIA=30] [FLOOD_PER_SECOND=4000]
//
// 1. The 5 ms tick while a player plays one file at twice the media's pace
//    and one address floods 213s and 215s of another file whose cache record
//    lists 32768 chunks (1 GiB; 16 of them stored): without the flood, with
//    it, and the same two against OTHER_KESTROVIA. The lateness of each tick
//    (how long after its due time it began) comes from the dispatcher's tick
//    trace, so both binaries must be built with -DKESTROVIA_TICK_TRACE=ON
//    (for an older tree, the same few lines of dispatch.cpp and CMake); only
//    the ticks while the player plays count.
// 2. Bytes sent against bytes received under 10-second floods, OTHER_KESTROVIA
//    and then the tree's own: of 215s from 4096 forged source addresses; of
//    211s with an empty peer id (14 bytes, each drawing a 212 of 50 bytes
//    where it is answered) from one address and from 4096 forged ones; of
//    211s with a peer id as long as the program's, from 4096 forged ones and,
//    at twice the rate one address's budget answers, from one.
//    The sources are 10.201.0.1 to 10.201.16.0, a range local to a second
//    host on the private network (NamespaceHost: the flooder and the sink)
//    and routed there from the program's namespace, so every answer ends in
//    the sink, which counts them; nothing leaves the two namespaces.
#include "engine/cache/single_dbcache.h"
#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_codec.h"
#include "engine/protocol/command_head.h"
#include "support/child_process.h"
#include "support/command_datagram.h"
#include "support/namespace_host.h"
#include "support/nginx_server.h"
#include "support/private_network.h"
#include "support/registry_setup.h"
#include "support/rtsp_player.h"
#include "support/temp_dir.h"
#include "support/test_media.h"
#include "support/udp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::EncodeDatagram;

constexpr std::uint16_t kUdpPort = 18181;
constexpr std::uint32_t kChunk = 32768;
constexpr char kBig[] = "/big.asf";
constexpr std::uint32_t kBigChunks = 32768;
constexpr std::uint32_t kBigStored = 16;
constexpr char kAsker[] = "33333333-3333-4333-8333-333333333333";
constexpr int kForgedSources = 4096;
constexpr std::uint16_t kSinkPort = 40000;
constexpr char kForgeAddress[] = "10.200.0.2";
constexpr char kForgedRange[] = "10.201.0.0/19";

void Run(const std::vector<std::string>& argv) {
    ChildProcess p(argv);
    if (p.WaitExit(10s) != 0) {
        std::string line;
        for (const std::string& a : argv) {
            line += a + " ";
        }
        throw std::runtime_error("failed: " + line);
    }
}

// One installation: its registry names its folder, which holds the cache.
struct Install {
    testing_support::TempDir dir;
    Install() { testing_support::WriteInstallDirectory(dir.File("registry"), dir.Path()); }
    std::string Cache() const { return dir.File(CACHE_FILE_NAME); }

    std::unique_ptr<ChildProcess> Start(const std::string& binary) const {
        auto p = std::make_unique<ChildProcess>(std::vector<std::string>{binary},
                                                std::map<std::string, std::string>{
                                                    {"KESTROVIA_REGISTRY", dir.File("registry")},
                                                    {"KESTROVIA_TICK_TRACE", dir.File("ticks")}},
                                                dir.File("output"));
        for (int i = 0; i < 200; ++i) {  // until the media server listens
            try {
                testing_support::RtspPlayer probe;
                return p;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(50ms);
            }
        }
        throw std::runtime_error("the program did not listen: " + binary);
    }
};

void Stop(std::unique_ptr<ChildProcess>& p) {
    p->Kill(SIGKILL);
    p->WaitExit(10s);
    p.reset();
}

// Plays the file to its end at `speed` times the media's pace.
void Play(const std::string& file_id, double speed) {
    const std::string url = "rtsp://127.0.0.1:554" + file_id;
    testing_support::RtspPlayer player;
    player.Describe(url);
    player.Setup(url + "/video");
    player.Setup(url + "/audio");
    player.Play();
    if (speed > 0) {
        player.PlayToEndPaced(std::chrono::minutes(10), speed);
    } else {
        player.PlayToEnd(std::chrono::minutes(10));
    }
    player.Teardown();
}

// A record of a 1 GiB file listing every one of its chunks, 16 of them stored.
void AddBigFile(const std::string& folder) {
    single_dbcache cache;
    if (!cache.Open(folder)) {
        throw std::runtime_error("cannot open the cache in " + folder);
    }
    FileInfo info;
    info.file_size = static_cast<std::uint64_t>(kBigChunks) * kChunk;
    for (std::uint32_t c = 0; c < kBigChunks; ++c) {
        info.chunks.insert(c);
    }
    if (!cache.PutFileInfo(kBig, info)) {
        throw std::runtime_error("cannot write the big file's record");
    }
    const Bytes data(kChunk, 0x42);
    for (std::uint32_t c = 0; c < kBigStored; ++c) {
        if (!cache.PutChunk(ChunkKey{kBig, c}, data.data(), kChunk)) {
            throw std::runtime_error("cannot store a chunk of the big file");
        }
    }
}

// Sends `datagrams` round robin from one socket at `per_second`, until
// stopped.
class Flood {
public:
    Flood(int fd, std::vector<Bytes> datagrams, std::vector<sockaddr_in> sources, sockaddr_in to, int per_second)
        : fd_(fd), datagrams_(std::move(datagrams)), sources_(std::move(sources)), to_(to), per_second_(per_second) {
        thread_ = std::thread([this] { Send(); });
    }
    ~Flood() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::uint64_t Datagrams() const { return datagrams_sent_; }
    std::uint64_t SentBytes() const { return bytes_sent_; }

private:
    void Send() {
        const auto start = Clock::now();
        std::uint64_t n = 0;
        while (!stop_) {
            // As many as are due by now, then a millisecond's rest.
            const double due = std::chrono::duration<double>(Clock::now() - start).count() * per_second_;
            for (; static_cast<double>(n) < due && !stop_; ++n) {
                const Bytes& d = datagrams_[n % datagrams_.size()];
                if (SendOne(d, n) == static_cast<ssize_t>(d.size())) {
                    ++datagrams_sent_;
                    bytes_sent_ += d.size();
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    ssize_t SendOne(const Bytes& d, std::uint64_t n) {
        if (sources_.empty()) {
            return sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
        }
        // The source address of this datagram, from the range local to the
        // forging host.
        return testing_support::SendFromAddress(fd_, d.data(), d.size(), sources_[n % sources_.size()].sin_addr,
                                                to_);
    }

    int fd_;
    std::vector<Bytes> datagrams_;
    std::vector<sockaddr_in> sources_;
    sockaddr_in to_;
    int per_second_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> datagrams_sent_{0};
    std::atomic<std::uint64_t> bytes_sent_{0};
};

sockaddr_in Address(const std::string& dotted, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, dotted.c_str(), &a.sin_addr);
    return a;
}

struct TickRun {
    std::string name;
    std::size_t ticks = 0;
    double seconds = 0;
    double p50 = 0, p99 = 0, p999 = 0, max = 0;  // lateness, ms
    std::uint64_t flood = 0;
};

// The traced ticks that began between `from` and `to`.
TickRun Lateness(const std::string& name, const std::string& trace, Clock::time_point from, Clock::time_point to) {
    TickRun r;
    r.name = name;
    r.seconds = std::chrono::duration<double>(to - from).count();
    const auto us = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    };
    std::vector<double> late;
    std::istringstream in(testing_support::ReadFile(trace));
    long long at = 0;
    long long lateness = 0;
    while (in >> at >> lateness) {
        if (at >= us(from) && at <= us(to)) {
            late.push_back(static_cast<double>(lateness) / 1000.0);
        }
    }
    r.ticks = late.size();
    if (late.empty()) {
        return r;
    }
    std::sort(late.begin(), late.end());
    auto q = [&](double f) {
        return late[std::min(late.size() - 1, static_cast<std::size_t>(f * static_cast<double>(late.size())))];
    };
    r.p50 = q(0.5);
    r.p99 = q(0.99);
    r.p999 = q(0.999);
    r.max = late.back();
    return r;
}

TickRun TickTiming(const std::string& name, const std::string& binary, const std::string& prepared,
                   const std::string& file_id, int flood_per_second) {
    Install install;
    std::filesystem::copy_file(prepared, install.Cache());
    auto program = install.Start(binary);
    std::unique_ptr<Flood> flood;
    int fd = -1;
    if (flood_per_second > 0) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in local = Address("127.0.0.1", 0);
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        std::vector<Bytes> requests;
        for (std::uint32_t c = 0; c < kBigStored; ++c) {
            requests.push_back(EncodeDatagram(CMDID_QUERYBITMAP_REQ, TSendQueryBitmapCmdBody{kAsker, kBig}));
            requests.push_back(EncodeDatagram(CMDID_QUERYDATA_REQ, TSendRequestDataCmdBody{kAsker, kBig, c}));
        }
        flood = std::make_unique<Flood>(fd, requests, std::vector<sockaddr_in>{}, Address("127.0.0.1", kUdpPort),
                                        flood_per_second);
        std::this_thread::sleep_for(1s);  // the flood under way before the play
    }
    const Clock::time_point from = Clock::now();
    Play(file_id, 2.0);
    const Clock::time_point to = Clock::now();
    if (flood) {
        flood->Stop();
        close(fd);
    }
    std::this_thread::sleep_for(1500ms);  // the trace's next flush
    Stop(program);
    TickRun r = Lateness(name, install.dir.File("ticks"), from, to);
    r.flood = flood ? flood->Datagrams() : 0;
    return r;
}

void PrintTicks(const TickRun& r) {
    if (r.ticks == 0) {
        std::printf("  %-26s no traced ticks: build the binary with -DKESTROVIA_TICK_TRACE=ON\n", r.name.c_str());
        return;
    }
    std::printf("  %-26s %6zu ticks in %5.1f s; lateness p50 %6.3f ms, p99 %7.3f ms, p99.9 %7.3f ms, max %7.2f ms%s\n",
                r.name.c_str(), r.ticks, r.seconds, r.p50, r.p99, r.p999, r.max,
                r.flood ? (" (" + std::to_string(r.flood) + " requests sent)").c_str() : "");
}

// Bytes and packets of one link in this namespace, as the kernel counts them.
struct LinkCount {
    std::uint64_t rx_bytes = 0, rx_packets = 0, tx_bytes = 0, tx_packets = 0;
};

LinkCount Count(const std::string& link) {
    std::istringstream in(testing_support::ReadFile("/proc/self/net/dev"));
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        if (name != link) {
            continue;
        }
        std::istringstream f(line.substr(colon + 1));
        LinkCount c;
        std::uint64_t skip = 0;
        f >> c.rx_bytes >> c.rx_packets >> skip >> skip >> skip >> skip >> skip >> skip >> c.tx_bytes >> c.tx_packets;
        return c;
    }
    return {};
}

// A second host on the private network where the forged range is local; the
// program's namespace routes the range to it. Its one socket, made there,
// sends from any address of the range and receives every answer to them.
class ForgeHost {
public:
    ForgeHost() : host_(kForgeAddress, {kForgedRange}, [this](const std::atomic<bool>&) { MakeSocket(); }) {
        if (!host_.Ok()) {
            throw std::runtime_error("the forging host's network");
        }
        made_.get_future().wait();
        if (fd_ < 0) {
            throw std::runtime_error("the forging host's socket: " + why_);
        }
        Run({"ip", "route", "add", kForgedRange, "via", kForgeAddress});
    }
    ~ForgeHost() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    ForgeHost(const ForgeHost&) = delete;
    ForgeHost& operator=(const ForgeHost&) = delete;

    int Fd() const { return fd_; }

private:
    // On the host's thread, so the socket is the host's.
    void MakeSocket() {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, SOL_IP, IP_FREEBIND, &on, sizeof on);
        setsockopt(fd, SOL_IP, IP_TRANSPARENT, &on, sizeof on);
        const int buffer = 64 * 1024 * 1024;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
        const sockaddr_in any = Address("0.0.0.0", kSinkPort);
        if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0) {
            fd_ = fd;
        } else {
            why_ = std::strerror(errno);
            if (fd >= 0) {
                close(fd);
            }
        }
        made_.set_value();
    }

    std::promise<void> made_;
    int fd_ = -1;
    std::string why_;
    testing_support::NamespaceHost host_;  // last: its thread makes the socket
};

// One flood of the second part: what is sent, from how many sources.
struct ForgedFlood {
    std::string what;
    Bytes request;
    int sources;
    int per_second;
};

void ForgedRun(const std::string& name, const std::string& binary, const std::string& prepared,
               const ForgedFlood& kind, ForgeHost& forge) {
    Install install;
    std::filesystem::copy_file(prepared, install.Cache());
    auto program = install.Start(binary);

    const int fd = forge.Fd();
    std::vector<std::uint8_t> buffer(65536);
    while (recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
        // what an earlier run's answers left
    }
    std::atomic<bool> stop{false};
    std::uint64_t answers = 0;
    std::uint64_t answer_bytes = 0;
    std::thread sink([&] {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) {
                if (stop) {
                    return;
                }
                continue;
            }
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                ++answers;
                answer_bytes += static_cast<std::uint64_t>(n);
            }
        }
    });
    std::vector<sockaddr_in> sources;
    const std::uint32_t first = ntohl(Address("10.201.0.1", 0).sin_addr.s_addr);
    for (int i = 0; i < kind.sources; ++i) {
        sockaddr_in a = Address("0.0.0.0", kSinkPort);
        a.sin_addr.s_addr = htonl(first + static_cast<std::uint32_t>(i));
        sources.push_back(a);
    }
    const LinkCount before = Count("kv0");
    Flood flood(fd, {kind.request}, sources, Address(testing_support::kTestHostAddress, kUdpPort), kind.per_second);
    std::this_thread::sleep_for(10s);
    flood.Stop();
    std::this_thread::sleep_for(2s);  // answers still on their way
    stop = true;
    sink.join();
    const LinkCount after = Count("kv0");
    Stop(program);
    const double in = static_cast<double>(flood.SentBytes());
    std::printf("  %-10s flood of %6llu requests (%8llu bytes); %6llu answers at the sink (%10llu bytes) = %6.1f x the "
                "bytes of the flood, %6.2f MB/s; on the program's link %llu bytes in, %llu bytes out (%.1f x)\n",
                name.c_str(), static_cast<unsigned long long>(flood.Datagrams()),
                static_cast<unsigned long long>(flood.SentBytes()), static_cast<unsigned long long>(answers),
                static_cast<unsigned long long>(answer_bytes), static_cast<double>(answer_bytes) / in,
                static_cast<double>(answer_bytes) / 10.0 / 1e6,
                static_cast<unsigned long long>(after.rx_bytes - before.rx_bytes),
                static_cast<unsigned long long>(after.tx_bytes - before.tx_bytes),
                static_cast<double>(after.tx_bytes - before.tx_bytes) /
                    static_cast<double>(std::max<std::uint64_t>(1, after.rx_bytes - before.rx_bytes)));
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::string other = argc > 1 ? argv[1] : "";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 30.0;
    const int per_second = argc > 3 ? std::atoi(argv[3]) : 4000;
    const auto network = testing_support::EnterPrivateNetwork();
    if (!network.ok) {
        std::fprintf(stderr, "no private network: %s\n", network.why.c_str());
        return 1;
    }
    try {
        testing_support::TestMedia media;
        testing_support::AsfMediaOptions options;
        options.duration_seconds = seconds;
        const std::string path = media.MakeAsf(options);
        const std::string file_id = path.substr(path.rfind('/'));
        testing_support::NginxServer nginx(media.Folder());
        if (!nginx.WaitReady(10s)) {
            return 1;
        }
        // One cache for every run: the played file whole, and the big file.
        Install first;
        {
            auto program = first.Start(KESTROVIA_BINARY);
            Play(file_id, 0);
            Stop(program);
        }
        AddBigFile(first.dir.Path());
        const std::string prepared = first.Cache();

        std::printf("the 5 ms tick, one player playing %s from the cache at twice its pace; one address floods %d "
                    "requests a second, 213s and 215s of %s (%u chunks listed):\n",
                    file_id.c_str(), per_second, kBig, kBigChunks);
        PrintTicks(TickTiming("this tree, no flood", KESTROVIA_BINARY, prepared, file_id, 0));
        PrintTicks(TickTiming("this tree, flood", KESTROVIA_BINARY, prepared, file_id, per_second));
        if (!other.empty()) {
            PrintTicks(TickTiming("other binary, flood", other, prepared, file_id, per_second));
            PrintTicks(TickTiming("other binary, no flood", other, prepared, file_id, 0));
        }

        const Bytes chunk_request = EncodeDatagram(CMDID_QUERYDATA_REQ, TSendRequestDataCmdBody{kAsker, file_id, 1});
        const Bytes empty_handshake = EncodeDatagram(CMDID_JOINPARTNER_REQ, TSendHandShakeCmdBody{""});
        const Bytes handshake = EncodeDatagram(CMDID_JOINPARTNER_REQ, TSendHandShakeCmdBody{kAsker});
        // 40,000 handshakes a second draw 2 MB/s of answers: twice one
        // address's budget.
        const std::vector<ForgedFlood> floods{
            {"215s (chunk 1 of " + file_id + ")", chunk_request, kForgedSources, 20000},
            {"211s with an empty peer id", empty_handshake, 1, 20000},
            {"211s with an empty peer id", empty_handshake, kForgedSources, 20000},
            {"211s with a 36-byte peer id", handshake, kForgedSources, 20000},
            {"211s with a 36-byte peer id", handshake, 1, 40000},
        };
        ForgeHost forge;
        for (const ForgedFlood& kind : floods) {
            std::printf("10 s of %s (%zu bytes each) from %s, %d a second:\n", kind.what.c_str(), kind.request.size(),
                        kind.sources == 1 ? "one address" : (std::to_string(kind.sources) + " forged addresses").c_str(),
                        kind.per_second);
            if (!other.empty()) {
                ForgedRun("other", other, prepared, kind, forge);
            }
            ForgedRun("this tree", KESTROVIA_BINARY, prepared, kind, forge);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

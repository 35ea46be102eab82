#include "e2e/peer_network.h"

#include "support/log_reader.h"
#include "support/registry_setup.h"
#include "support/rtsp_player.h"
#include "support/scoped_network_namespace.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <optional>
#include <regex>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::LogReader;
using testing_support::ReadFile;
using testing_support::WaitUntil;

constexpr std::uint32_t kChunk = 32768;

std::uint64_t LittleEndian64(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 8; i-- > 0;) {
        value = (value << 8) | (at + i < bytes.size() ? bytes[at + i] : 0);
    }
    return value;
}

}  // namespace

std::string PeerNetwork::Viewer::Log() const {
    return ReadFile(dir->File("kestrovia.log"));
}

std::vector<std::string> PeerNetwork::Viewer::Messages() const {
    return LogReader(Log()).Messages();
}

std::string PeerNetwork::Viewer::Grep(const std::string& part) const {
    std::string out = name + "'s log lines with \"" + part + "\":\n";
    for (const std::string& m : Messages()) {
        if (m.find(part) != std::string::npos) {
            std::string shown;
            for (const char c : m.substr(0, 300)) {
                shown += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
            }
            out += shown + "\n";
        }
    }
    return out;
}

bool PeerNetwork::Viewer::LogHas(const std::string& message) const {
    return LogReader(Log()).Has(message);
}

std::size_t PeerNetwork::Viewer::Count(const std::string& message_start) const {
    return LogReader(Log()).CountStartingWith(message_start);
}

std::set<std::uint32_t> PeerNetwork::ChunksOf(const Viewer& viewer, const std::string& message_start) {
    std::set<std::uint32_t> chunks;
    for (const std::string& m : viewer.Messages()) {
        if (m.rfind(message_start, 0) != 0) {
            continue;
        }
        // The number right after the prefix: a message may go on over more lines.
        const std::size_t at = message_start.size();
        if (at < m.size() && std::isdigit(static_cast<unsigned char>(m[at]))) {
            chunks.insert(static_cast<std::uint32_t>(std::stoul(m.substr(at))));
        }
    }
    return chunks;
}

std::string PeerNetwork::Unavailable() {
    const std::string why = testing_support::NatNetwork::Unavailable();
    if (!why.empty()) {
        return why;
    }
    return testing_support::TestMedia::ToolsAvailable() ? "" : "ffmpeg is not installed";
}

PeerNetwork::PeerNetwork() {
    const std::string internet = testing_support::NatNetwork::kInternetAddress;
    net_ = std::make_unique<testing_support::NatNetwork>(std::vector<std::pair<std::string, std::string>>{
        {internet, "tracker.kestrovia.test"}, {internet, "media.kestrovia.test"}});
    net_->AddRouter("ra", "10.200.0.11", "10.201.1");
    net_->AddRouter("rb", "10.200.0.12", "10.201.2");
    testing_support::ScopedNetworkNamespace in(net_->Namespace("net"));
    tracker_ = std::make_unique<testing_support::TestTracker>(internet, 8000);
    // nginx is forked here, so it runs on the internet too; so does its check.
    nginx_ = std::make_unique<testing_support::NginxServer>(media_.Folder());
    if (!nginx_->WaitReady(10s)) {
        throw std::runtime_error("nginx did not start on the internet namespace");
    }
}

PeerNetwork::~PeerNetwork() {
    for (auto& v : viewers_) {
        v->process.reset();
    }
    nginx_.reset();
    tracker_.reset();
    net_.reset();
}

PeerNetwork::Viewer& PeerNetwork::AddViewer(const std::string& name, const std::string& router) {
    auto v = std::make_unique<Viewer>();
    v->name = name;
    v->router = router;
    v->lan_address = net_->AddHost(name, router);
    v->dir = std::make_unique<testing_support::TempDir>();
    testing_support::WriteInstallDirectory(v->dir->File("registry"), v->dir->Path());
    // Small send buffers: a player that reads at the media's pace holds the
    // program's play position close to its own.
    ChildProcess sysctl(net_->Exec(name, {"sysctl", "-q", "-w", "net.ipv4.tcp_wmem=4096 16384 65536"}), {},
                        v->dir->File("sysctl.out"));
    if (sysctl.WaitExit(10s) != 0) {
        throw std::runtime_error("sysctl in " + name + ": " + ReadFile(v->dir->File("sysctl.out")));
    }
    viewers_.push_back(std::move(v));
    return *viewers_.back();
}

void PeerNetwork::Start(Viewer& viewer) {
    // The log goes on from an earlier run of the same viewer: wait for one more start.
    const std::size_t started = viewer.Count("CDownloadTaskMgr::Init success!");
    viewer.process = std::make_unique<ChildProcess>(
        net_->Exec(viewer.name, {KESTROVIA_BINARY}),
        std::map<std::string, std::string>{{"KESTROVIA_REGISTRY", viewer.dir->File("registry")}},
        viewer.dir->File("output"));
    std::optional<std::string> id;
    if (!WaitUntil([&] {
            id = LogReader(viewer.Log()).After("My peer id is: ");
            return viewer.Count("CDownloadTaskMgr::Init success!") > started && id;
        }, 60s)) {
        throw std::runtime_error(viewer.name + " did not start: " + ReadFile(viewer.dir->File("output")) +
                                 viewer.Log());
    }
    viewer.peer_id = *id;
    if (!WaitUntil([&] { return tracker_->FindPeer(viewer.peer_id).has_value(); }, 30s)) {
        throw std::runtime_error(viewer.name + "'s ping did not reach the tracker");
    }
}

void PeerNetwork::Stop(Viewer& viewer) {
    if (viewer.process) {
        viewer.process->Kill(SIGKILL);
        viewer.process->WaitExit(10s);
        viewer.process.reset();
    }
}

std::string PeerNetwork::Publish(const testing_support::AsfMediaOptions& options) {
    const std::string path = media_.MakeAsf(options);
    return path.substr(path.rfind('/'));
}

std::unique_ptr<testing_support::RtspPlayer> PeerNetwork::ConnectPlayer(Viewer& viewer) {
    std::unique_ptr<testing_support::RtspPlayer> player;
    // The RTSP server listens shortly after Init.
    WaitUntil([&] {
        try {
            testing_support::ScopedNetworkNamespace in(net_->Namespace(viewer.name));
            player = std::make_unique<testing_support::RtspPlayer>("127.0.0.1", 554, 1s);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }, 60s);
    if (!player) {
        throw std::runtime_error(viewer.name + "'s RTSP server does not answer");
    }
    return player;
}

PeerNetwork::Play PeerNetwork::PlayWhole(Viewer& viewer, const std::string& file_id, double speed,
                                         std::chrono::milliseconds timeout) {
    const std::unique_ptr<testing_support::RtspPlayer> player = ConnectPlayer(viewer);
    const std::string url = "rtsp://127.0.0.1:554" + file_id;
    const auto start = std::chrono::steady_clock::now();
    if (speed > 0) {
        player->SetReceiveBuffer(16384);
    }
    player->SetAnswerTimeout(120s);
    player->Describe(url);
    player->Setup(url + "/video");
    player->Setup(url + "/audio");
    player->Play();
    Play out;
    out.total_packets = player->TotalPackets();
    out.packets = speed > 0 ? player->PlayToEndPaced(timeout, speed) : player->PlayToEnd(timeout);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    player->Teardown();
    player->Close();

    const std::vector<std::uint8_t> source = testing_support::TestMedia::ReadBytes(SourcePath(file_id));
    out.first_wrong_packet = player->FirstPacketNotInSource(source, &out.wrong);
    // The session's end removes the task; nothing of this play asks the
    // media host after that.
    WaitUntil([&] { return viewer.Count("=====  Release a CDownLoadTask  =====") >= viewer.Count("=====  Create a CDownLoadTask  ====="); },
              10s);
    return out;
}

PeerNetwork::SourceUse PeerNetwork::SourceUseSince(std::size_t from) const {
    SourceUse use;
    const std::regex get(R"re(^GET \S+ HTTP/1\.1 "bytes=(\d+)-(\d*)" \d+ (\d+)$)re");
    const std::regex head(R"(^HEAD \S+ HTTP/1\.1 .*$)");
    const std::vector<std::string> log = nginx_->AccessLog();
    for (std::size_t i = from; i < log.size(); ++i) {
        std::smatch m;
        if (std::regex_match(log[i], m, get)) {
            use.chunks.push_back(static_cast<std::uint32_t>(std::stoull(m[1]) / kChunk));
            use.bytes += std::stoull(m[3]);
        } else if (std::regex_match(log[i], head)) {
            ++use.heads;
        }
    }
    return use;
}

SourceFloor SourceFloor::Of(const std::vector<std::uint8_t>& file) {
    SourceFloor floor;
    floor.file_size = file.size();
    const std::uint64_t header = LittleEndian64(file, 16);
    const std::uint64_t index = header + LittleEndian64(file, header + 16);
    const std::uint64_t count = (file.size() + kChunk - 1) / kChunk;
    for (std::uint64_t c = 0; c < std::min<std::uint64_t>(50, count); ++c) {
        floor.chunks.insert(static_cast<std::uint32_t>(c));
    }
    for (std::uint64_t c = index / kChunk; c < count; ++c) {
        floor.chunks.insert(static_cast<std::uint32_t>(c));
    }
    for (const std::uint32_t c : floor.chunks) {
        floor.bytes += std::min<std::uint64_t>(kChunk, file.size() - static_cast<std::uint64_t>(c) * kChunk);
    }
    return floor;
}

// The real kestrovia on a viewer's PC behind a home router (PeerNetwork),
// with chunks that are not what their place in the file holds: from a
// partner that answers every chunk request at the wrong length, from a
// cache that an earlier run left with chunks cut short, and from a second
// viewer, a holder of the file whose cache has one chunk cut short. None may
// end up stored or stop the player: every play runs to the end with every
// packet equal to the source file's, and the short chunk the holder does not
// serve does not keep the chunks after it from the asker.
#include "e2e/peer_network_fixture.h"

#include "engine/base/cmd_buffer.h"
#include "engine/cache/single_dbcache.h"
#include "support/scoped_network_namespace.h"
#include "support/tracker_wire.h"
#include "support/udp_listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::WaitUntil;
using Bytes = std::vector<std::uint8_t>;
using Viewer = PeerNetwork::Viewer;
namespace wire = testing_support::tracker_wire;

constexpr std::uint32_t kChunk = 32768;
const std::string kHostileId = "66666666-6666-4666-8666-666666666666";

std::uint32_t LengthAt(std::size_t file_size, std::uint32_t chunk) {
    const std::size_t start = std::size_t{chunk} * kChunk;
    return start >= file_size ? 0 : static_cast<std::uint32_t>(std::min<std::size_t>(kChunk, file_size - start));
}

// The peer datagrams the hostile partner needs, from the wire layout (the
// tracker_wire head: u16 0, u32 0, u16 id, u32 body length, big-endian).
void PutU16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void PutU32(Bytes& out, std::uint32_t v) {
    PutU16(out, v >> 16);
    PutU16(out, v & 0xFFFF);
}
void PutString(Bytes& out, const std::string& s) {
    PutU16(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}
Bytes Command(std::uint16_t id, const Bytes& body) {
    Bytes out;
    PutU16(out, 0);
    PutU32(out, 0);
    PutU16(out, id);
    PutU32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
// Reads a u16-length string at `at`; false when it is not whole.
bool ReadString(const Bytes& in, std::size_t& at, std::string& s) {
    if (at + 2 > in.size()) {
        return false;
    }
    const std::size_t n = (std::size_t{in[at]} << 8) | in[at + 1];
    if (at + 2 + n > in.size()) {
        return false;
    }
    s.assign(in.begin() + static_cast<long>(at + 2), in.begin() + static_cast<long>(at + 2 + n));
    at += 2 + n;
    return true;
}

// A partner on the internet, as the tracker lists it, that answers
// handshakes and bitmap queries as a holder of the whole file would, and
// every chunk request with the chunk's bytes at the wrong length: by turns
// half of them, none, and one byte more.
class HostilePartner {
public:
    struct Answer {
        std::uint32_t chunk;
        std::uint32_t length;    // sent
        std::uint32_t expected;  // the chunk's length in the file
    };

    HostilePartner(PeerNetwork& net, std::string file_id, Bytes file)
        : file_id_(std::move(file_id)), file_(std::move(file)) {
        testing_support::ScopedNetworkNamespace in(net.Net().Namespace("net"));
        socket_ = std::make_unique<testing_support::UdpListener>(testing_support::NatNetwork::kInternetAddress, 0);
        thread_ = std::thread([this] { Serve(); });
    }

    ~HostilePartner() {
        stop_ = true;
        thread_.join();
    }

    // Tells the tracker it holds the file, from its own socket.
    bool Announce() {
        const std::string internet = testing_support::NatNetwork::kInternetAddress;
        return socket_->SendTo(wire::Encode(wire::Ping{kHostileId, wire::ParseDotted(internet), {file_id_}}),
                               internet, 8000);
    }

    std::vector<Answer> Answers() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }

private:
    void Serve() {
        while (!stop_) {
            const auto d = socket_->Receive(50ms);
            if (!d || d->bytes.size() < wire::kHeadSize) {
                continue;
            }
            const std::uint16_t id = static_cast<std::uint16_t>((d->bytes[6] << 8) | d->bytes[7]);
            std::size_t at = wire::kHeadSize;
            std::string peer_id;
            std::string file_id;
            if (id == 211 && ReadString(d->bytes, at, peer_id)) {
                Bytes body;
                PutString(body, kHostileId);
                socket_->SendTo(Command(212, body), d->address, d->port);
            } else if (id == 213 && ReadString(d->bytes, at, peer_id) && ReadString(d->bytes, at, file_id)) {
                const auto count = static_cast<std::uint32_t>((file_.size() + kChunk - 1) / kChunk);
                Bytes body;
                PutString(body, kHostileId);
                PutString(body, file_id);
                PutU32(body, count);
                for (std::uint32_t c = 0; c < count; ++c) {
                    PutU32(body, c);
                }
                socket_->SendTo(Command(214, body), d->address, d->port);
            } else if (id == 215 && ReadString(d->bytes, at, peer_id) && ReadString(d->bytes, at, file_id) &&
                       at + 4 <= d->bytes.size()) {
                const std::uint32_t chunk = (std::uint32_t{d->bytes[at]} << 24) | (std::uint32_t{d->bytes[at + 1]} << 16) |
                                            (std::uint32_t{d->bytes[at + 2]} << 8) | d->bytes[at + 3];
                const std::uint32_t expected = LengthAt(file_.size(), chunk);
                if (expected == 0) {
                    continue;
                }
                const std::uint32_t lengths[] = {expected / 2, 0, expected + 1};
                const std::uint32_t length = lengths[turn_++ % 3];
                Bytes body;
                PutString(body, kHostileId);
                PutString(body, file_id);
                PutU32(body, chunk);
                const std::size_t start = std::size_t{chunk} * kChunk;
                for (std::uint32_t i = 0; i < length; ++i) {
                    body.push_back(start + i < file_.size() ? file_[start + i] : 0);
                }
                socket_->SendTo(Command(216, body), d->address, d->port);
                std::lock_guard<std::mutex> lock(mutex_);
                answers_.push_back(Answer{chunk, length, expected});
            }
        }
    }

    const std::string file_id_;
    const Bytes file_;
    std::unique_ptr<testing_support::UdpListener> socket_;
    std::atomic<bool> stop_{false};
    unsigned turn_ = 0;
    mutable std::mutex mutex_;
    std::vector<Answer> answers_;
    std::thread thread_;
};

class PartnerChunkTest : public PeerNetworkFixture {
protected:
    // A file of `seconds` on the media host, its id; `source` its bytes.
    std::string PublishClip(int seconds, Bytes& source) {
        testing_support::AsfMediaOptions options;
        options.duration_seconds = seconds;
        options.video_bitrate = 600000;
        const std::string file_id = net_->Publish(options);
        source = testing_support::TestMedia::ReadBytes(net_->SourcePath(file_id));
        return file_id;
    }

    void ExpectWholeAndEqual(const PeerNetwork::Play& play) {
        EXPECT_EQ(play.packets, play.total_packets);
        EXPECT_EQ(play.first_wrong_packet, -1) << play.wrong;
    }

    // The viewer's cache as an earlier run left it, with the program
    // stopped: the whole file, the chunks of `wrong` at the lengths it gives,
    // and the file in the file list when `listed` (so that the first ping
    // offers it).
    static void PlantFile(const Viewer& v, const std::string& file_id, const Bytes& source,
                          const std::map<std::uint32_t, std::uint32_t>& wrong, bool listed) {
        single_dbcache cache;
        ASSERT_TRUE(cache.Open(v.dir->Path()));
        FileInfo info;
        info.file_size = source.size();
        ASSERT_TRUE(cache.PutFileInfo(file_id, info));
        const auto count = static_cast<std::uint32_t>((source.size() + kChunk - 1) / kChunk);
        for (std::uint32_t c = 0; c < count; ++c) {
            const auto it = wrong.find(c);
            const std::uint32_t length = it == wrong.end() ? LengthAt(source.size(), c) : it->second;
            ASSERT_TRUE(cache.PutChunk(ChunkKey{file_id, c}, source.data() + std::size_t{c} * kChunk, length));
        }
        if (listed) {
            ASSERT_TRUE(cache.PutFileList({file_id}));
        }
        cache.Close();
    }

    // With the program stopped: every chunk its cache lists for the file
    // holds the source's bytes for that place, at their length.
    static void ExpectCacheHoldsTheSource(const Viewer& v, const std::string& file_id, const Bytes& source) {
        single_dbcache cache;
        ASSERT_TRUE(cache.Open(v.dir->Path()));
        FileInfo info;
        ASSERT_TRUE(cache.GetFileInfo(file_id, info));
        EXPECT_EQ(info.file_size, source.size());
        EXPECT_FALSE(info.chunks.empty());
        for (const std::uint32_t c : info.chunks) {
            CmdBuffer stored;
            std::uint32_t length = 0;
            ASSERT_TRUE(cache.GetChunk(ChunkKey{file_id, c}, stored, length)) << c;
            const std::size_t start = std::size_t{c} * kChunk;
            ASSERT_EQ(length, LengthAt(source.size(), c)) << "chunk " << c;
            EXPECT_TRUE(std::equal(stored.Data(), stored.Data() + length, source.begin() + static_cast<long>(start)))
                << "chunk " << c;
        }
        cache.Close();
    }

};

TEST_F(PartnerChunkTest, PartnerAnsweringAtTheWrongLengthHasNoChunkStoredAndThePlayEnds) {
    Viewer& v = net_->AddViewer("v1", "ra");
    Bytes source;
    const std::string file_id = PublishClip(45, source);
    // Partners are asked for chunks from 50 past the play position on.
    ASSERT_GT(source.size(), 80u * kChunk) << "too short a file for partners to matter";

    HostilePartner partner(*net_, file_id, source);
    ASSERT_TRUE(partner.Announce());
    ASSERT_TRUE(WaitUntil([&] { return net_->Tracker().Holds(kHostileId, file_id); }, 10s));
    net_->Start(v);
    ExpectWholeAndEqual(net_->PlayWhole(v, file_id, 3.0, 180s));

    const std::vector<HostilePartner::Answer> answers = partner.Answers();
    ASSERT_GE(answers.size(), 3u) << "the partner was hardly asked\n" << v.Grep("partner");
    // Each kind of answer reached the task and was dropped with its line.
    const std::vector<std::string> messages = v.Messages();
    std::set<int> kinds_dropped;
    for (const HostilePartner::Answer& a : answers) {
        const std::string line = "! ! ! Partner chunk of wrong length dropped: " + kHostileId + " file: " + file_id +
                                 " chunk: " + std::to_string(a.chunk) + " length: " + std::to_string(a.length) +
                                 " expected: " + std::to_string(a.expected);
        if (std::find(messages.begin(), messages.end(), line) != messages.end()) {
            kinds_dropped.insert(a.length == 0 ? 0 : a.length < a.expected ? 1 : 2);
        }
    }
    EXPECT_EQ(kinds_dropped, (std::set<int>{0, 1, 2}))
        << answers.size() << " answers sent\n" << v.Grep("wrong length");

    net_->Stop(v);
    ExpectCacheHoldsTheSource(v, file_id, source);
}

// An earlier run left the file's every chunk in the cache, three of them at
// the wrong length: chunk 0 (the header), a chunk of data packets, and the
// last (the index). Each is fetched again from the media host where it is
// read, and nothing else is.
TEST_F(PartnerChunkTest, CacheWithChunksOfTheWrongLengthPlaysToTheEnd) {
    Viewer& v = net_->AddViewer("v1", "ra");
    Bytes source;
    const std::string file_id = PublishClip(20, source);
    const auto count = static_cast<std::uint32_t>((source.size() + kChunk - 1) / kChunk);
    ASSERT_GT(count, 25u);
    const std::uint32_t last = count - 1;
    // Chunk 0 keeps the header, so that an older build would get as far as
    // the packets behind the cut.
    const std::map<std::uint32_t, std::uint32_t> wrong{{0, 20000}, {20, 0}, {last, LengthAt(source.size(), last) - 10}};
    ASSERT_NO_FATAL_FAILURE(PlantFile(v, file_id, source, wrong, false));

    const std::size_t mark = net_->AccessLog().size();
    net_->Start(v);
    ExpectWholeAndEqual(net_->PlayWhole(v, file_id, 0, 120s));
    const PeerNetwork::SourceUse use = net_->SourceUseSince(mark);
    EXPECT_EQ(std::set<std::uint32_t>(use.chunks.begin(), use.chunks.end()), (std::set<std::uint32_t>{0, 20, last}));
    EXPECT_EQ(use.heads, 0u);
    for (const auto& [chunk, length] : wrong) {
        EXPECT_GE(v.Count("! ! ! Cached chunk of wrong length, fetched again: " + file_id + " chunk: " +
                          std::to_string(chunk) + " length: " + std::to_string(length) + " expected: "),
                  1u)
            << v.Grep("wrong length");
    }

    net_->Stop(v);
    ExpectCacheHoldsTheSource(v, file_id, source);
}

// A holder whose cache, from an earlier run, has the whole file but for
// chunk 50, the first that a partner is asked for, at 1000 bytes. The
// asker's player has only described the file, so its play position stays at
// the start and its partner range starts at chunk 50. The holder refuses
// that chunk and drops it from its cache at once: its next bitmap does not
// list it, and the asker takes every good chunk after it from the holder.
// The holder's own play later fetches that one chunk from the media host.
TEST_F(PartnerChunkTest, AShortChunkInTheHoldersCacheDoesNotStallTheChunksAfterIt) {
    Viewer& holder = net_->AddViewer("v1", "ra");
    Viewer& asker = net_->AddViewer("v2", "ra");
    Bytes source;
    const std::string file_id = PublishClip(40, source);
    const auto count = static_cast<std::uint32_t>((source.size() + kChunk - 1) / kChunk);
    constexpr std::uint32_t kShort = 50;
    const SourceFloor floor = SourceFloor::Of(source);
    std::set<std::uint32_t> after;
    for (std::uint32_t c = kShort + 1; c < count; ++c) {
        if (floor.chunks.count(c) == 0) {
            after.insert(c);
        }
    }
    ASSERT_GE(after.size(), 10u) << "too short a file for the chunks after the short one to matter";
    ASSERT_NO_FATAL_FAILURE(PlantFile(holder, file_id, source, {{kShort, 1000}}, true));
    net_->Start(holder);
    ASSERT_TRUE(WaitUntil([&] { return net_->Tracker().Holds(holder.peer_id, file_id); }, 30s));
    net_->Start(asker);

    const std::unique_ptr<testing_support::RtspPlayer> player = net_->ConnectPlayer(asker);
    player->SetAnswerTimeout(60s);
    player->Describe("rtsp://127.0.0.1:554" + file_id);
    const std::string taken_line = "$$$$$ 2: Receive a CMDID_QUERYDATA_RES cmd from " + holder.peer_id +
                                   " file: " + file_id + " chunk: ";
    std::set<std::uint32_t> taken;
    const auto start = std::chrono::steady_clock::now();
    const bool all = WaitUntil([&] {
        taken = PeerNetwork::ChunksOf(asker, taken_line);
        return std::includes(taken.begin(), taken.end(), after.begin(), after.end());
    }, 120s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string asked_line = "$$$$$ 1: Receive a CMDID_QUERYDATA_REQ cmd from " + asker.peer_id +
                                   " file: " + file_id + " chunk: " + std::to_string(kShort);
    std::size_t taken_after = 0;
    for (const std::uint32_t c : after) {
        taken_after += taken.count(c);
    }
    std::printf("short chunk %u in the holder's cache: asked %zu times; %zu of the %zu good chunks after it taken "
                "from the holder in %.0f s\n",
                kShort, holder.Count(asked_line), taken_after, after.size(), seconds);
    EXPECT_TRUE(all) << taken_after << " of the " << after.size() << " chunks after chunk " << kShort
                     << " taken from the holder\n"
                     << holder.Grep(file_id + " chunk: " + std::to_string(kShort));
    EXPECT_EQ(taken.count(kShort), 0u);
    EXPECT_EQ(holder.Count("! ! ! Cached chunk of wrong length, not served: " + file_id + " chunk: " +
                           std::to_string(kShort) + " length: 1000 expected: 32768"),
              1u)
        << "refused once, then no longer in the cache";
    player->Close();
    net_->Stop(asker);
    ExpectCacheHoldsTheSource(asker, file_id, source);

    const std::size_t mark = net_->AccessLog().size();
    ExpectWholeAndEqual(net_->PlayWhole(holder, file_id, 0, 120s));
    const PeerNetwork::SourceUse use = net_->SourceUseSince(mark);
    EXPECT_EQ(std::set<std::uint32_t>(use.chunks.begin(), use.chunks.end()), std::set<std::uint32_t>{kShort});
    EXPECT_EQ(use.heads, 0u);
    net_->Stop(holder);
    ExpectCacheHoldsTheSource(holder, file_id, source);
}

}  // namespace

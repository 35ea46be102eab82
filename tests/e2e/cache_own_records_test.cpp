// The real kestrovia answers any peer's bitmap query (213) and chunk request
// (215) from its cache, whose own records ("peerid", "filelist" and the
// chunks) share one B-tree with the file records. A peer that names one of
// their keys as a file id learns nothing of them: it gets what a file
// without a record gets.
#include "engine/base/cmd_buffer.h"
#include "engine/cache/single_dbcache.h"
#include "engine/protocol/command_codec.h"
#include "engine/protocol/command_head.h"
#include "support/child_process.h"
#include "support/command_datagram.h"
#include "support/log_reader.h"
#include "support/private_network.h"
#include "support/registry_setup.h"
#include "support/temp_dir.h"
#include "support/udp_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::EncodeDatagram;
using testing_support::LogReader;
using testing_support::ReadFile;
using testing_support::WaitUntil;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kChunk = 32768;
const std::string kPeerId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
const std::string kAsker = "66666666-6666-4666-8666-666666666666";
// Ten bytes, so that the file list naming it alone is 16 bytes long: on the
// old reading a valid file record of two "chunk numbers".
const std::string kClip = "/clip1.asf";

// A 214 as the engine's codec reads it; nothing when it is not one.
std::optional<TRecvResponseBitmapCmdBody> BitmapAnswer(const Bytes& datagram) {
    CmdBuffer buffer(datagram.data(), static_cast<std::uint32_t>(datagram.size()));
    CommandHead head;
    TRecvResponseBitmapCmdBody body;
    if (DecodeHead(buffer, head) != 0 || head.cmd_id != CMDID_QUERYBITMAP_RES || DecodeBody(buffer, body) != 0) {
        return std::nullopt;
    }
    return body;
}

class CacheOwnRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto network = testing_support::EnterPrivateNetwork();
        if (!network.ok) {
            GTEST_SKIP() << "no private network: " << network.why;
        }
        testing_support::WriteInstallDirectory(dir_.File("registry"), dir_.Path());
    }

    std::string LogPath() const { return dir_.File("kestrovia.log"); }

    testing_support::TempDir dir_;
};

TEST_F(CacheOwnRecordsTest, PeersNamingTheCachesOwnKeysGetWhatAnUnknownFileGets) {
    // What an earlier run left: the peer id, a clip of three chunks of which
    // the first two are cached, and the file list naming it.
    const std::string first(kChunk, 'a');
    const std::string second(kChunk, 'b');
    {
        single_dbcache cache;
        ASSERT_TRUE(cache.Open(dir_.Path()));
        FileInfo info;
        info.file_size = 3 * kChunk - 100;
        ASSERT_TRUE(cache.PutPeerId(kPeerId));
        ASSERT_TRUE(cache.PutFileInfo(kClip, info));
        ASSERT_TRUE(cache.PutChunk(ChunkKey{kClip, 0}, first.data(), kChunk));
        ASSERT_TRUE(cache.PutChunk(ChunkKey{kClip, 1}, second.data(), kChunk));
        ASSERT_TRUE(cache.PutFileList({kClip}));
        cache.Close();
    }
    ChildProcess kestrovia({KESTROVIA_BINARY}, {{"KESTROVIA_REGISTRY", dir_.File("registry")}}, dir_.File("output"));
    ASSERT_TRUE(WaitUntil([&] { return LogReader::OfFile(LogPath()).Has("CDownloadTaskMgr::Init success!"); }, 20s))
        << ReadFile(dir_.File("output")) << ReadFile(LogPath());
    ASSERT_TRUE(LogReader::OfFile(LogPath()).Has("My peer id is: " + kPeerId)) << "the cache of the earlier run";

    testing_support::UdpListener peer("127.0.0.1", 0);
    const auto ask = [&](const Bytes& datagram) -> std::optional<testing_support::Datagram> {
        EXPECT_TRUE(peer.SendTo(datagram, "127.0.0.1", 18181));
        return peer.Receive(10s);
    };
    const auto bitmap_query = [](const std::string& file_id) {
        return EncodeDatagram(CMDID_QUERYBITMAP_REQ, TSendQueryBitmapCmdBody{kAsker, file_id});
    };
    const Bytes clip_bitmap = EncodeDatagram(CMDID_QUERYBITMAP_RES, TSendResponseBitmapCmdBody{kPeerId, kClip, {0, 1}});

    // The clip itself is answered from the cache.
    auto answer = ask(bitmap_query(kClip));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, clip_bitmap);
    answer = ask(EncodeDatagram(CMDID_QUERYDATA_REQ, TSendRequestDataCmdBody{kAsker, kClip, 1}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, EncodeDatagram(CMDID_QUERYDATA_RES,
                                            TSendResponseDataCmdBody{kPeerId, kClip, 1, CmdBuffer(second.data(), kChunk)}));

    // The key of the clip's first chunk: u16 length, the id, u32 chunk 0.
    std::string chunk_key{0x00, static_cast<char>(kClip.size())};
    chunk_key += kClip + std::string(4, '\0');
    const std::pair<const char*, std::string> ids[] = {
        {"a file without a record", "/unknown.asf"},
        {"the file list's key", "filelist"},
        {"the peer id's key", "peerid"},
        {"a cached chunk's key", chunk_key},
    };
    for (const auto& [what, id] : ids) {
        SCOPED_TRACE(what);
        answer = ask(bitmap_query(id));
        ASSERT_TRUE(answer);
        const auto bitmap = BitmapAnswer(answer->bytes);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->file_id, id);
        EXPECT_EQ(bitmap->chunks.size(), 0u) << "count 0, as for a file without a record";
        EXPECT_EQ(answer->bytes, EncodeDatagram(CMDID_QUERYBITMAP_RES, TSendResponseBitmapCmdBody{kPeerId, id, {}}));
        // No answer to the chunk request: the next datagram to come is the
        // answer to the query sent after it.
        EXPECT_TRUE(peer.SendTo(EncodeDatagram(CMDID_QUERYDATA_REQ, TSendRequestDataCmdBody{kAsker, id, 0}),
                                "127.0.0.1", 18181));
        answer = ask(bitmap_query(kClip));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->bytes, clip_bitmap) << "the chunk request was answered";
    }
    EXPECT_TRUE(WaitUntil(
        [&] {
            return LogReader::OfFile(LogPath()).CountStartingWith("! ! ! single_dbcache::instance().GetChunk failed!0") ==
                   4;
        },
        10s))
        << ReadFile(LogPath());
}

}  // namespace

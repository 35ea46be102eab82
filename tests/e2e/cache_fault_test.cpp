// The real kestrovia, a player and nginx, with the chunk cache under the
// faults a viewer's PC has: a data directory on a small file system that
// fills during the download before the process is ended from outside, and a
// cache file left broken by an earlier run. What was reported stored must
// read back as stored, a broken cache is kept aside for a new one, and every
// play runs to its end with the source's packets.
#include "engine/base/cmd_buffer.h"
#include "engine/cache/single_dbcache.h"
#include "support/child_process.h"
#include "support/count_frames.h"
#include "support/log_reader.h"
#include "support/rtsp_player.h"

#include "e2e/installed_program_test.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::RunCommand;
using testing_support::LogReader;
using testing_support::ReadFile;
using testing_support::RtspPlayer;
using testing_support::WaitUntil;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::uint32_t kChunk = 32768;
constexpr std::size_t kPage = 1024;

std::uint32_t LengthAt(std::size_t file_size, std::uint32_t chunk) {
    const std::size_t start = std::size_t{chunk} * kChunk;
    return start >= file_size ? 0 : static_cast<std::uint32_t>(std::min<std::size_t>(kChunk, file_size - start));
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The data directory lives in a folder of its own, so that a test can mount
// a small file system there; the program's log and cache are in it.
class CacheFaultTest : public InstalledProgramTest {
protected:
    void SetUp() override {
        InstalledProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(fs::create_directory(Data()));
        testing_support::WriteInstallDirectory(dir_.File("registry"), Data());
    }

    void TearDown() override {
        kestrovia_.reset();
        if (log_mounted_) {
            umount2(LogPath().c_str(), MNT_DETACH);
        }
        if (lock_mounted_) {
            umount2(LockPath().c_str(), MNT_DETACH);
        }
        if (mounted_) {
            umount2(Data().c_str(), MNT_DETACH);
        }
    }

    std::string Data() const { return dir_.File("data"); }
    std::string CachePath() const { return Data() + "/tavrin_cache"; }
    std::string LogPath() const override { return Data() + "/kestrovia.log"; }
    std::string LockPath() const { return Data() + "/kestrovia.lock"; }
    bool LogHas(const std::string& message) const { return LogReader::OfFile(LogPath()).Has(message); }

    // A tmpfs of `kib` KiB over the data directory, in the test's own mount
    // namespace; a remount changes its size and keeps its files.
    void MountData(unsigned kib) {
        const std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
        ASSERT_EQ(mount("tmpfs", Data().c_str(), "tmpfs", mounted_ ? MS_REMOUNT : 0, options.c_str()), 0)
            << std::strerror(errno);
        mounted_ = true;
    }

    bool DataFull() const {
        struct statvfs s{};
        return statvfs(Data().c_str(), &s) == 0 && s.f_bavail == 0;
    }

    // A clip of `seconds` on the media host; `source` gets its bytes.
    std::string PublishClip(double seconds, Bytes& source) {
        testing_support::AsfMediaOptions options;
        options.duration_seconds = seconds;
        options.video_bitrate = 600000;
        const std::string file_id = Publish(options);
        source = testing_support::TestMedia::ReadBytes(SourcePath(file_id));
        return file_id;
    }

    // A whole play, every packet checked against the source file.
    void ExpectWholePlayOfTheSource(const std::string& file_id, const Bytes& source) {
        const std::string url = "rtsp://127.0.0.1:554" + file_id;
        RtspPlayer player;
        player.SetAnswerTimeout(30s);
        player.Describe(url);
        player.Setup(url + "/video");
        player.Setup(url + "/audio");
        player.Play();
        EXPECT_EQ(player.PlayToEnd(90s), player.TotalPackets());
        player.Teardown();
        player.Close();
        std::string wrong;
        EXPECT_EQ(player.FirstPacketNotInSource(source, &wrong), -1) << wrong;
        player.WriteAsf(dir_.File("played.asf"));
        EXPECT_EQ(testing_support::CountFrames(dir_.File("played.asf")),
                  testing_support::CountFrames(SourcePath(file_id)));
    }

    // With no program running: the cache's own reader finds every chunk the
    // file's record lists equal to the source at that place; the number of
    // chunks listed.
    std::size_t ExpectCacheHoldsTheSource(const std::string& file_id, const Bytes& source) {
        single_dbcache cache;
        EXPECT_TRUE(cache.Open(Data()));
        FileInfo info;
        if (!cache.GetFileInfo(file_id, info)) {
            ADD_FAILURE() << "the file's record cannot be read";
            return 0;
        }
        EXPECT_EQ(info.file_size, source.size());
        std::size_t wrong_bytes = 0;
        std::string wrong;
        for (const std::uint32_t c : info.chunks) {
            CmdBuffer stored;
            std::uint32_t length = 0;
            if (!cache.GetChunk(ChunkKey{file_id, c}, stored, length)) {
                wrong += " chunk " + std::to_string(c) + " listed but unreadable;";
                continue;
            }
            if (length != LengthAt(source.size(), c)) {
                wrong += " chunk " + std::to_string(c) + " of " + std::to_string(length) + " bytes;";
                continue;
            }
            const std::size_t start = std::size_t{c} * kChunk;
            std::size_t differ = 0;
            for (std::uint32_t i = 0; i < length; ++i) {
                differ += stored.Data()[i] != source[start + i] ? 1u : 0u;
            }
            if (differ != 0) {
                wrong += " chunk " + std::to_string(c) + ": " + std::to_string(differ) + " wrong bytes;";
                wrong_bytes += differ;
            }
        }
        EXPECT_TRUE(wrong.empty()) << wrong << " (" << wrong_bytes << " wrong bytes in all)";
        cache.Close();
        return info.chunks.size();
    }

    void ExpectVerified() {
        const auto [status, out] = RunCommand("db5.3_verify '" + CachePath() + "'");
        EXPECT_EQ(status, 0) << out;
    }

    bool mounted_ = false;
    bool log_mounted_ = false;
    bool lock_mounted_ = false;
};

// ---------------------------------------------------------------------------
// A data directory that fills during the download, then kill -9, room again.

class FullDiskTest : public CacheFaultTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(FullDiskTest, ChunksReportedStoredSurviveAndTheNextPlayIsTheSource) {
    Bytes source;
    const std::string file_id = PublishClip(60, source);
    const unsigned kib = GetParam();
    ASSERT_GT(source.size(), (kib + 1024u) * 1024u) << "the file must not fit";
    MountData(kib);
    StartProgram();

    // The player takes what comes, so the download runs on until the disk is
    // full; the kill ends its connection.
    std::thread play([this, file_id] {
        try {
            const std::string url = "rtsp://127.0.0.1:554" + file_id;
            RtspPlayer player;
            player.SetAnswerTimeout(60s);
            player.Describe(url);
            player.Setup(url + "/video");
            player.Setup(url + "/audio");
            player.Play();
            player.PlayToEnd(120s);
        } catch (const std::exception&) {
        }
    });
    const bool full = WaitUntil([this] { return DataFull(); }, 90s);
    if (full) {
        // Stores are failing now; let a few fail before the end comes.
        const std::size_t at_full = nginx_->AccessLog().size();
        WaitUntil([&] { return nginx_->AccessLog().size() >= at_full + 4; }, 10s);
    }
    StopProgram();
    play.join();
    ASSERT_TRUE(full) << "the file system never filled";

    MountData(256 * 1024);
    EXPECT_GT(ExpectCacheHoldsTheSource(file_id, source), 0u);
    ExpectVerified();

    StartProgram();
    ExpectWholePlayOfTheSource(file_id, source);
    StopProgram();
    EXPECT_EQ(ExpectCacheHoldsTheSource(file_id, source), (source.size() + kChunk - 1) / kChunk);
    ExpectVerified();
}

// Sizes that fill at different points of the download (the file is about
// 3.9 MB): soon after the header and index, in the middle, late.
INSTANTIATE_TEST_SUITE_P(Sizes, FullDiskTest, ::testing::Values(1100u, 1700u, 2300u),
                         [](const ::testing::TestParamInfo<unsigned>& param) {
                             return std::to_string(param.param) + "KiB";
                         });

// ---------------------------------------------------------------------------
// A cache file broken by an earlier run.

struct Breakage {
    const char* name;
    // Changes the file's bytes; the chunk key of the played file's chunk 3
    // and that file's record key help find its pages.
    void (*apply)(Bytes& file, const Bytes& chunk_key, const std::string& file_id);
};

int PageType(const Bytes& file, std::size_t page) { return file[page * kPage + 25]; }

std::size_t FindPage(const Bytes& file, const Bytes& needle, int type) {
    for (auto it = file.begin(); (it = std::search(it, file.end(), needle.begin(), needle.end())) != file.end(); ++it) {
        const auto page = static_cast<std::size_t>(it - file.begin()) / kPage;
        if (PageType(file, page) == type) {
            return page;
        }
    }
    return 0;
}

// A page's bytes after its log number replaced: its number, links, item
// count, level, type and the first item offsets. (Bytes inside an item's
// data are no structural fault: a file without checksums cannot tell them.)
void Scribble(Bytes& file, std::size_t page) {
    std::fill(file.begin() + static_cast<long>(page * kPage + 8), file.begin() + static_cast<long>(page * kPage + 72),
              0xA5);
}

constexpr int kInternalPage = 3;  // P_IBTREE
constexpr int kLeafPage = 5;      // P_LBTREE

const Breakage kBreakages[] = {
    {"ZeroLength", [](Bytes& f, const Bytes&, const std::string&) { f.clear(); }},
    {"NotADatabase",
     [](Bytes& f, const Bytes&, const std::string&) {
         const std::string text = "this is not a database\n";
         f.assign(4096, 0);
         std::copy(text.begin(), text.end(), f.begin());
     }},
    {"CutAt2048", [](Bytes& f, const Bytes&, const std::string&) { f.resize(2048); }},
    {"CutAtHalf", [](Bytes& f, const Bytes&, const std::string&) { f.resize(f.size() / kPage / 2 * kPage); }},
    {"CutOnePageShort", [](Bytes& f, const Bytes&, const std::string&) { f.resize(f.size() - kPage); }},
    {"MetaPageOverwritten",
     [](Bytes& f, const Bytes&, const std::string&) { std::fill(f.begin() + 8, f.begin() + 72, 0x5A); }},
    {"InternalPageOverwritten",
     [](Bytes& f, const Bytes&, const std::string&) {
         std::size_t page = 0;
         for (std::size_t p = 1; p < f.size() / kPage; ++p) {
             if (PageType(f, p) == kInternalPage) {
                 page = p;
                 break;
             }
         }
         ASSERT_NE(page, 0u) << "the cache has no internal page";
         Scribble(f, page);
     }},
    {"LeafOfTheFilesChunksOverwritten",
     [](Bytes& f, const Bytes& chunk_key, const std::string&) {
         const std::size_t page = FindPage(f, chunk_key, kLeafPage);
         ASSERT_NE(page, 0u) << "no leaf holds the chunk's key";
         Scribble(f, page);
     }},
    {"LeafOfTheFilesRecordOverwritten",
     [](Bytes& f, const Bytes&, const std::string& file_id) {
         const Bytes key(file_id.begin(), file_id.end());
         const std::size_t page = FindPage(f, key, kLeafPage);
         ASSERT_NE(page, 0u) << "no leaf holds the file's record";
         Scribble(f, page);
     }},
};

class BrokenCacheTest : public CacheFaultTest, public ::testing::WithParamInterface<Breakage> {
protected:
    // A cache as an earlier build left it (one file with no environment
    // beside it): the played file whole, and the records of many other files
    // that make the tree deep enough to have internal pages.
    void MakeEarlierCache(const std::string& file_id, const Bytes& source) {
        {
            single_dbcache cache;
            ASSERT_TRUE(cache.Open(Data()));
            ASSERT_TRUE(cache.PutPeerId("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
            std::set<std::string> ids{file_id};
            for (int i = 0; i < 3000; ++i) {
                const std::string other = "/earlier/lecture-" + std::to_string(i) + ".asf";
                FileInfo info;
                info.file_size = 1000000 + static_cast<std::uint64_t>(i);
                ASSERT_TRUE(cache.PutFileInfo(other, info));
                ids.insert(other);
            }
            FileInfo info;
            info.file_size = source.size();
            ASSERT_TRUE(cache.PutFileInfo(file_id, info));
            for (std::uint32_t c = 0; std::size_t{c} * kChunk < source.size(); ++c) {
                ASSERT_TRUE(cache.PutChunk(ChunkKey{file_id, c}, source.data() + std::size_t{c} * kChunk,
                                           LengthAt(source.size(), c)));
            }
            ASSERT_TRUE(cache.PutFileList(ids));
            cache.Close();
        }
        // What a build without an environment leaves: the file alone.
        for (const auto& entry : fs::directory_iterator(Data())) {
            if (entry.path().filename() != "tavrin_cache") {
                fs::remove(entry.path());
            }
        }
    }

    static Bytes ChunkKeyBytes(const std::string& file_id, std::uint32_t chunk) {
        CmdBuffer key;
        key.WriteString(file_id);
        key.WriteU32(chunk);
        return Bytes(key.Data(), key.Data() + key.Size());
    }

    // The files beside the cache whose names say they are a broken cache.
    std::vector<std::string> KeptAside() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Data())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("tavrin_cache.broken", 0) == 0) {
                names.push_back(name);
            }
        }
        return names;
    }
};

TEST_P(BrokenCacheTest, TheProgramStartsKeepsTheBrokenFileAsideAndThePlayRunsToItsEnd) {
    Bytes source;
    const std::string file_id = PublishClip(12, source);
    MakeEarlierCache(file_id, source);
    if (HasFatalFailure()) {
        return;
    }
    Bytes broken = ReadBytes(CachePath());
    GetParam().apply(broken, ChunkKeyBytes(file_id, 3), file_id);
    if (HasFatalFailure()) {
        return;
    }
    WriteBytes(CachePath(), broken);

    StartProgram();
    if (HasFatalFailure()) {
        return;
    }
    ExpectWholePlayOfTheSource(file_id, source);
    EXPECT_TRUE(kestrovia_->Running());
    StopProgram();

    const std::vector<std::string> aside = KeptAside();
    ASSERT_EQ(aside.size(), 1u) << "the broken file is kept aside once:\n" << ReadFile(LogPath());
    EXPECT_EQ(ReadBytes(Data() + "/" + aside[0]), broken) << "kept as it was";
    const std::string line = "! ! ! Broken cache file moved aside: " + CachePath() + " -> " + Data() + "/" + aside[0];
    bool logged = false;
    for (const std::string& m : LogReader::OfFile(LogPath()).Messages()) {
        logged = logged || m.rfind(line, 0) == 0;
    }
    EXPECT_TRUE(logged) << ReadFile(LogPath());
    ExpectCacheHoldsTheSource(file_id, source);
    ExpectVerified();
}

INSTANTIATE_TEST_SUITE_P(Breakages, BrokenCacheTest, ::testing::ValuesIn(kBreakages),
                         [](const ::testing::TestParamInfo<Breakage>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// A broken cache in a folder where no new one can be made.

TEST_F(CacheFaultTest, NoNewCacheCanBeMadeEndsTheProgramWithAFailure) {
    WriteBytes(CachePath(), Bytes(4096, 0x77));
    WriteBytes(LogPath(), {});
    WriteBytes(dir_.File("log"), {});
    WriteBytes(LockPath(), {});
    WriteBytes(dir_.File("lock"), {});
    // The folder takes no new file and no rename: a read-only mount of it
    // over itself. Only the log and the folder's lock are writable, files of
    // another folder mounted over them.
    ASSERT_EQ(mount(Data().c_str(), Data().c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    mounted_ = true;
    ASSERT_EQ(mount(nullptr, Data().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    ASSERT_EQ(mount(dir_.File("log").c_str(), LogPath().c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    log_mounted_ = true;
    ASSERT_EQ(mount(dir_.File("lock").c_str(), LockPath().c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    lock_mounted_ = true;
    kestrovia_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{KESTROVIA_BINARY},
        std::map<std::string, std::string>{{"KESTROVIA_REGISTRY", dir_.File("registry")}}, dir_.File("output"));
    const std::optional<int> status = kestrovia_->WaitExit(30s);
    ASSERT_TRUE(status.has_value()) << "the program runs on without a cache";
    EXPECT_EQ(*status, 1) << ReadFile(dir_.File("output"));
    EXPECT_EQ(ReadBytes(CachePath()), Bytes(4096, 0x77)) << "the file stays where it is";
    bool logged = false;
    for (const std::string& m : LogReader::OfFile(dir_.File("log")).Messages()) {
        logged = logged || m.rfind("Error opening database: " + CachePath(), 0) == 0;
    }
    EXPECT_TRUE(logged) << ReadFile(dir_.File("log"));
}

}  // namespace

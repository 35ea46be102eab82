#include "engine/cache/single_dbcache.h"

#include "engine/base/cmd_buffer.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <db_cxx.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using testing_support::LogCapture;
using testing_support::RunCommand;
using testing_support::TempDir;

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (const int v : values) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
    }
    return out;
}

std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Every record of the file as the library's own dump tool reads it from disk
// (hex form: after HEADER=END one line per key, then one per value).
std::map<std::string, std::string> DumpRecords(const std::string& path) {
    const auto [status, out] = RunCommand("db5.3_dump '" + path + "'");
    EXPECT_EQ(status, 0) << out;
    std::map<std::string, std::string> records;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line) && line != "HEADER=END") {
    }
    std::string key;
    bool have_key = false;
    while (std::getline(lines, line) && line != "DATA=END") {
        const std::string bytes = FromHex(line.substr(1));
        if (have_key) {
            records[key] = bytes;
        } else {
            key = bytes;
        }
        have_key = !have_key;
    }
    return records;
}

// Raw records written through the library alone, before the cache opens the
// file, so that reads of malformed values can be tested.
void WriteRaw(const std::string& path, const std::vector<std::pair<std::string, std::string>>& records) {
    Db db(nullptr, 0);
    db.open(nullptr, path.c_str(), nullptr, DB_BTREE, DB_CREATE, 0664);
    for (const auto& [k, v] : records) {
        Dbt key(const_cast<char*>(k.data()), static_cast<std::uint32_t>(k.size()));
        Dbt value(const_cast<char*>(v.data()), static_cast<std::uint32_t>(v.size()));
        db.put(nullptr, &key, &value, 0);
    }
    db.close(0);
}

void MakeSparse(const std::string& path, off_t size) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

std::string Chunk(std::uint32_t length, char fill) { return std::string(length, fill); }

std::string ReadChunk(single_dbcache& cache, const ChunkKey& key) {
    CmdBuffer out;
    std::uint32_t length = 0;
    if (!cache.GetChunk(key, out, length)) {
        return "<none>";
    }
    EXPECT_EQ(length, out.Size());
    return std::string(reinterpret_cast<const char*>(out.Data()), out.Size());
}

class SingleDbCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(cache_.Open(dir_.Path())); }

    std::string CachePath() const { return dir_.Path() + "/tavrin_cache"; }

    TempDir dir_;
    single_dbcache cache_;  // declared after dir_, so it is closed before the folder goes
};

TEST_F(SingleDbCacheTest, RecordsOnDiskAreByteForByteTheFileFormat) {
    EXPECT_EQ(cache_.Path(), CachePath());

    // Each check reads the file with the library's own dump tool once the
    // cache is closed: the close's checkpoint writes every record into it.
    FileInfo info;
    info.file_size = 100000;
    info.chunks = {3, 0};
    ASSERT_TRUE(cache_.PutFileInfo("/a.wmv", info));
    cache_.Close();
    EXPECT_EQ(Hex(DumpRecords(CachePath()).at("/a.wmv")),
              Hex(Bytes({0xA0, 0x86, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0, 0, 0})));
    ASSERT_TRUE(cache_.Open(dir_.Path()));

    ASSERT_TRUE(cache_.PutPeerId("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
    ASSERT_TRUE(cache_.PutFileList({"/a.wmv", "/B", Bytes({'/', 0xC3, 0xA9})}));
    const std::string chunk = Chunk(32768, 'c');
    ASSERT_TRUE(cache_.PutChunk({"/a.wmv", 2}, chunk.data(), 32768));
    cache_.Close();

    const std::map<std::string, std::string> records = DumpRecords(CachePath());
    ASSERT_EQ(records.size(), 4u);
    const std::string chunk_key = Bytes({0x00, 0x06, 0x2F, 0x61, 0x2E, 0x77, 0x6D, 0x76, 0x00, 0x00, 0x00, 0x02});
    ASSERT_EQ(records.count(chunk_key), 1u);
    EXPECT_EQ(records.at(chunk_key), chunk);
    // The stored chunk joined the file record, in ascending order.
    EXPECT_EQ(Hex(records.at("/a.wmv")),
              Hex(Bytes({0xA0, 0x86, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0x03, 0, 0, 0})));
    EXPECT_EQ(records.at("peerid"), "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    // Ascending byte order: "/B" (0x42) before "/a.wmv" (0x61) before 0xC3.
    EXPECT_EQ(Hex(records.at("filelist")),
              Hex(Bytes({0, 0, 0, 3, 0, 2, '/', 'B', 0, 6, '/', 'a', '.', 'w', 'm', 'v', 0, 3, '/', 0xC3, 0xA9})));

    ASSERT_TRUE(cache_.Open(dir_.Path()));
    FileInfo back;
    ASSERT_TRUE(cache_.GetFileInfo("/a.wmv", back));
    EXPECT_EQ(back.file_size, 100000u);
    EXPECT_EQ(back.chunks, (std::set<std::uint32_t>{0, 2, 3}));

    const auto [status, stat] = RunCommand("db5.3_stat -d '" + CachePath() + "'");
    EXPECT_EQ(status, 0) << stat;
    EXPECT_NE(stat.find("1024\tUnderlying database page size"), std::string::npos) << stat;
}

TEST_F(SingleDbCacheTest, ChunksAreStoredOnlyForKnownFilesAndAddedToTheirRecord) {
    const std::string data = Chunk(32768, 'x');
    EXPECT_FALSE(cache_.PutChunk({"/unknown.wmv", 0}, data.data(), 32768));
    EXPECT_EQ(ReadChunk(cache_, {"/unknown.wmv", 0}), "<none>");
    FileInfo none;
    EXPECT_FALSE(cache_.GetFileInfo("/unknown.wmv", none));
    cache_.Close();
    EXPECT_EQ(DumpRecords(CachePath()).size(), 0u) << "nothing written";
    ASSERT_TRUE(cache_.Open(dir_.Path()));

    FileInfo info;
    info.file_size = 5u * 32768u + 1000u;
    info.chunks = {0, 3};
    ASSERT_TRUE(cache_.PutFileInfo("/f.wmv", info));
    ASSERT_TRUE(cache_.PutChunk({"/f.wmv", 5}, data.data(), 1000));
    ASSERT_TRUE(cache_.PutChunk({"/f.wmv", 1}, data.data(), 32768));

    FileInfo back;
    ASSERT_TRUE(cache_.GetFileInfo("/f.wmv", back));
    EXPECT_EQ(back.file_size, info.file_size);
    EXPECT_EQ(back.chunks, (std::set<std::uint32_t>{0, 1, 3, 5}));

    // A short last chunk comes back at its stored length, appended after what
    // the caller's buffer already holds.
    CmdBuffer out;
    out.WriteU16(0xBEEF);
    std::uint32_t length = 0;
    ASSERT_TRUE(cache_.GetChunk({"/f.wmv", 5}, out, length));
    EXPECT_EQ(length, 1000u);
    ASSERT_EQ(out.Size(), 1002u);
    EXPECT_EQ(out.Data()[0], 0xBE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data()) + 2, 1000), Chunk(1000, 'x'));
    EXPECT_EQ(ReadChunk(cache_, {"/f.wmv", 2}), "<none>");
    EXPECT_EQ(ReadChunk(cache_, {"/f.wmv2", 1}), "<none>") << "another file id";
}

// A removed chunk leaves its file's record and the file; the other chunks
// and records stay. Removing what is not there leaves nothing to remove.
TEST_F(SingleDbCacheTest, ARemovedChunkLeavesItsRecordAndTheFile) {
    FileInfo info;
    info.file_size = 3u * 32768u;
    info.chunks = {7};  // listed, never stored
    ASSERT_TRUE(cache_.PutFileInfo("/f", info));
    ASSERT_TRUE(cache_.PutFileInfo("/g", info));
    const std::string data = Chunk(32768, 'r');
    for (const std::uint32_t c : {0u, 1u, 2u}) {
        ASSERT_TRUE(cache_.PutChunk({"/f", c}, data.data(), 32768));
    }
    ASSERT_TRUE(cache_.PutChunk({"/g", 1}, data.data(), 1000));

    EXPECT_TRUE(cache_.RemoveChunk({"/f", 1}));
    EXPECT_TRUE(cache_.RemoveChunk({"/f", 7}));
    EXPECT_TRUE(cache_.RemoveChunk({"/f", 1})) << "a second time";
    EXPECT_TRUE(cache_.RemoveChunk({"/none", 0})) << "a file without a record";

    FileInfo back;
    ASSERT_TRUE(cache_.GetFileInfo("/f", back));
    EXPECT_EQ(back.file_size, info.file_size);
    EXPECT_EQ(back.chunks, (std::set<std::uint32_t>{0, 2}));
    EXPECT_EQ(ReadChunk(cache_, {"/f", 1}), "<none>");
    EXPECT_EQ(ReadChunk(cache_, {"/f", 0}), data);
    EXPECT_EQ(ReadChunk(cache_, {"/f", 2}), data);
    FileInfo other;
    ASSERT_TRUE(cache_.GetFileInfo("/g", other));
    EXPECT_EQ(other.chunks, (std::set<std::uint32_t>{1, 7})) << "another file's record";
    EXPECT_EQ(ReadChunk(cache_, {"/g", 1}), Chunk(1000, 'r'));
    // On disk, once a close's checkpoint has written the file: two file
    // records and three chunks, nothing of chunk 1 of /f.
    cache_.Close();
    EXPECT_EQ(DumpRecords(CachePath()).size(), 5u);
}

TEST_F(SingleDbCacheTest, APutReplacesTheEarlierValueOfItsKey) {
    FileInfo info;
    info.file_size = 1u << 20;
    ASSERT_TRUE(cache_.PutFileInfo("/f", info));
    const std::string first = Chunk(32768, '1');
    const std::string second = Chunk(500, '2');
    ASSERT_TRUE(cache_.PutChunk({"/f", 7}, first.data(), 32768));
    ASSERT_TRUE(cache_.PutChunk({"/f", 7}, second.data(), 500));
    EXPECT_EQ(ReadChunk(cache_, {"/f", 7}), second);

    ASSERT_TRUE(cache_.PutPeerId("first"));
    ASSERT_TRUE(cache_.PutPeerId("second"));
    ASSERT_TRUE(cache_.PutFileList({"/x", "/y"}));
    ASSERT_TRUE(cache_.PutFileList({"/z"}));
    info.chunks = {1};
    info.file_size = 0x123456789ull;  // the high half is kept too
    ASSERT_TRUE(cache_.PutFileInfo("/f", info));

    std::string peer;
    EXPECT_TRUE(cache_.GetPeerId(peer));
    EXPECT_EQ(peer, "second");
    std::set<std::string> ids;
    EXPECT_TRUE(cache_.GetFileList(ids));
    EXPECT_EQ(ids, (std::set<std::string>{"/z"}));
    FileInfo back;
    ASSERT_TRUE(cache_.GetFileInfo("/f", back));
    EXPECT_EQ(back.file_size, 0x123456789ull);
    EXPECT_EQ(back.chunks, (std::set<std::uint32_t>{1}));
}

TEST_F(SingleDbCacheTest, EverythingSurvivesAReopen) {
    FileInfo info;
    info.file_size = 70000;
    ASSERT_TRUE(cache_.PutFileInfo("/r.wmv", info));
    const std::string data = Chunk(32768, 'r');
    ASSERT_TRUE(cache_.PutChunk({"/r.wmv", 1}, data.data(), 32768));
    ASSERT_TRUE(cache_.PutPeerId("peer-1"));
    ASSERT_TRUE(cache_.PutFileList({"/r.wmv"}));
    cache_.Close();

    single_dbcache again;
    ASSERT_TRUE(again.Open(dir_.Path()));
    std::string peer;
    EXPECT_TRUE(again.GetPeerId(peer));
    EXPECT_EQ(peer, "peer-1");
    std::set<std::string> ids;
    EXPECT_TRUE(again.GetFileList(ids));
    EXPECT_EQ(ids, (std::set<std::string>{"/r.wmv"}));
    FileInfo back;
    ASSERT_TRUE(again.GetFileInfo("/r.wmv", back));
    EXPECT_EQ(back.chunks, (std::set<std::uint32_t>{1}));
    EXPECT_EQ(ReadChunk(again, {"/r.wmv", 1}), data);
}

// The process is ended from outside in normal operation, so a write that was
// reported stored must already be in the file: a child writes and dies
// without closing the cache.
TEST(SingleDbCacheDurabilityTest, ReportedWritesSurviveAKilledProcess) {
    TempDir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* cache = new single_dbcache;  // never destroyed: no close, no flush at exit
        FileInfo info;
        info.file_size = 40000;
        const std::string data = Chunk(32768, 'k');
        const bool ok = cache->Open(dir.Path()) && cache->PutFileInfo("/k", info) &&
                        cache->PutChunk({"/k", 1}, data.data(), 7232) && cache->PutPeerId("killed") &&
                        cache->PutFileList({"/k"});
        if (ok) {
            std::raise(SIGKILL);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child's writes failed";

    single_dbcache cache;
    ASSERT_TRUE(cache.Open(dir.Path()));
    FileInfo back;
    ASSERT_TRUE(cache.GetFileInfo("/k", back));
    EXPECT_EQ(back.file_size, 40000u);
    EXPECT_EQ(back.chunks, (std::set<std::uint32_t>{1}));
    EXPECT_EQ(ReadChunk(cache, {"/k", 1}), Chunk(7232, 'k'));
    std::string peer;
    EXPECT_TRUE(cache.GetPeerId(peer));
    EXPECT_EQ(peer, "killed");
    std::set<std::string> ids;
    EXPECT_TRUE(cache.GetFileList(ids));
    EXPECT_EQ(ids, (std::set<std::string>{"/k"}));
}

TEST(SingleDbCacheReadTest, MalformedValuesOnDisk) {
    struct Case {
        const char* name;
        std::string key;
        std::string value;
        bool ok;
        std::uint64_t size;
        std::set<std::uint32_t> chunks;
    };
    const Case file_infos[] = {
        {"7 bytes", "/f", Bytes({1, 0, 0, 0, 0, 0, 0}), false, 0, {}},
        {"10 bytes", "/f", Bytes({1, 0, 0, 0, 0, 0, 0, 0, 2, 0}), false, 0, {}},
        {"8 bytes: a size, no chunks", "/f", Bytes({5, 0, 0, 0, 0, 0, 0, 0}), true, 5, {}},
        {"high half and unsorted chunks", "/f", Bytes({1, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 4, 0, 0, 0}), true,
         0x200000001ull, {4, 9}},
        {"empty value", "/f", "", false, 0, {}},
    };
    for (const Case& c : file_infos) {
        TempDir dir;
        WriteRaw(dir.Path() + "/tavrin_cache", {{c.key, c.value}});
        single_dbcache cache;
        ASSERT_TRUE(cache.Open(dir.Path())) << c.name;
        FileInfo info;
        info.chunks = {100};  // results are added to what the caller passes
        EXPECT_EQ(cache.GetFileInfo(c.key, info), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(info.file_size, c.size) << c.name;
            std::set<std::uint32_t> expected = c.chunks;
            expected.insert(100);
            EXPECT_EQ(info.chunks, expected) << c.name;
        }
        // The extent without the list agrees with the whole read.
        std::uint64_t size = 0;
        std::uint32_t listed = 0;
        EXPECT_EQ(cache.GetFileExtent(c.key, size, listed), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(size, c.size) << c.name;
            EXPECT_EQ(listed, (c.value.size() - 8) / 4) << c.name;
        }
        // A chunk needs a valid file record.
        EXPECT_EQ(cache.PutChunk({c.key, 0}, "x", 1), c.ok) << c.name;
    }

    struct ListCase {
        const char* name;
        std::string value;
        bool ok;
        std::set<std::string> ids;
    };
    const ListCase lists[] = {
        {"3 announced, 2 held", Bytes({0, 0, 0, 3, 0, 2, '/', 'a', 0, 2, '/', 'b'}), false, {"/a", "/b"}},
        {"length past the end", Bytes({0, 0, 0, 2, 0, 2, '/', 'a', 0, 9, '/', 'b'}), false, {"/a"}},
        {"one length byte left", Bytes({0, 0, 0, 2, 0, 2, '/', 'a', 0}), false, {"/a"}},
        {"shorter than the count", Bytes({0, 0, 0}), false, {}},
        {"count 0", Bytes({0, 0, 0, 0}), true, {}},
        {"trailing bytes ignored", Bytes({0, 0, 0, 1, 0, 1, 'q', 0xFF, 0xFF}), true, {"q"}},
        {"empty id", Bytes({0, 0, 0, 1, 0, 0}), true, {""}},
        {"huge count", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 'a'}), false, {"a"}},
    };
    for (const ListCase& c : lists) {
        TempDir dir;
        WriteRaw(dir.Path() + "/tavrin_cache", {{"filelist", c.value}});
        single_dbcache cache;
        ASSERT_TRUE(cache.Open(dir.Path())) << c.name;
        std::set<std::string> ids = {"/kept"};
        EXPECT_EQ(cache.GetFileList(ids), c.ok) << c.name;
        std::set<std::string> expected = c.ids;
        expected.insert("/kept");
        EXPECT_EQ(ids, expected) << c.name;
    }
}

// A record of a large file spans many overflow pages; its extent comes from
// the record's head and length alone.
TEST_F(SingleDbCacheTest, FileExtentOfALargeRecord) {
    FileInfo info;
    info.file_size = 0x40000000ull + 5;  // 1 GiB and a short last chunk
    for (std::uint32_t c = 0; c < 32769; c += 1) {
        info.chunks.insert(c);
    }
    ASSERT_TRUE(cache_.PutFileInfo("/big.asf", info));
    std::uint64_t size = 0;
    std::uint32_t listed = 0;
    ASSERT_TRUE(cache_.GetFileExtent("/big.asf", size, listed));
    EXPECT_EQ(size, info.file_size);
    EXPECT_EQ(listed, 32769u);
    EXPECT_FALSE(cache_.GetFileExtent("/other.asf", size, listed));
}

TEST_F(SingleDbCacheTest, AnEmptyCacheHasNoRecords) {
    LogCapture log;
    std::string peer = "untouched";
    EXPECT_FALSE(cache_.GetPeerId(peer));
    EXPECT_EQ(peer, "untouched");
    std::set<std::string> ids;
    EXPECT_FALSE(cache_.GetFileList(ids));
    FileInfo info;
    EXPECT_FALSE(cache_.GetFileInfo("/a.wmv", info));
    EXPECT_EQ(ReadChunk(cache_, {"/a.wmv", 0}), "<none>");
    EXPECT_TRUE(log.Finish().empty()) << "a missing record is no error";
}

// A file dropped leaves no record and no chunk, also one its record no
// longer lists (a put whose record write failed); files whose ids or keys
// lie beside it in the B-tree stay whole.
TEST_F(SingleDbCacheTest, DroppedFileLeavesNothingOfItsOwn) {
    const std::string chunk(100, 'c');
    FileInfo info;
    info.file_size = 100000;
    for (const std::string id : {"/a.wmv", "/a.wmvx", "/a.wm"}) {
        ASSERT_TRUE(cache_.PutFileInfo(id, info));
        for (std::uint32_t c : {0u, 1u, 3u}) {
            ASSERT_TRUE(cache_.PutChunk({id, c}, chunk.data(), 100));
        }
    }
    ASSERT_TRUE(cache_.PutFileInfo("/a.wmv", info));  // chunks 0, 1 and 3 no longer listed
    // More chunks than the drop deletes in one transaction.
    for (std::uint32_t c = 7; c < 60; ++c) {
        ASSERT_TRUE(cache_.PutChunk({"/a.wmv", c}, chunk.data(), 100));
    }
    cache_.PutPeerId("peer");

    EXPECT_TRUE(cache_.DropFile("/a.wmv"));
    FileInfo after;
    EXPECT_FALSE(cache_.GetFileInfo("/a.wmv", after));
    for (std::uint32_t c : {0u, 1u, 3u, 7u, 22u, 23u, 59u}) {
        EXPECT_EQ(ReadChunk(cache_, {"/a.wmv", c}), "<none>") << c;
    }
    for (const std::string id : {"/a.wmvx", "/a.wm"}) {
        ASSERT_TRUE(cache_.GetFileInfo(id, after)) << id;
        EXPECT_EQ(after.chunks, (std::set<std::uint32_t>{0, 1, 3})) << id;
        EXPECT_EQ(ReadChunk(cache_, {id, 3}), chunk) << id;
    }
    EXPECT_TRUE(cache_.DropFile("/never-stored.wmv"));
    EXPECT_TRUE(cache_.DropFile("peerid")) << "no file has the cache's own key";
    std::string peer;
    EXPECT_TRUE(cache_.GetPeerId(peer));
    EXPECT_EQ(peer, "peer");
}

// The u16 length fields cannot describe a longer id; writing one would
// corrupt the record, so it is refused and the stored list stays readable.
TEST_F(SingleDbCacheTest, FileIdsLongerThanTheLengthFieldAreRefused) {
    const std::string longest(65535, 'l');
    const std::string too_long(65536, 'l');
    FileInfo info;
    info.file_size = 32768;
    ASSERT_TRUE(cache_.PutFileInfo(longest, info));
    ASSERT_TRUE(cache_.PutFileInfo(too_long, info));  // its key has no length field
    const std::string data = Chunk(100, 'd');
    EXPECT_TRUE(cache_.PutChunk({longest, 0}, data.data(), 100));
    EXPECT_EQ(ReadChunk(cache_, {longest, 0}), data);
    EXPECT_FALSE(cache_.PutChunk({too_long, 0}, data.data(), 100));
    EXPECT_EQ(ReadChunk(cache_, {too_long, 0}), "<none>");

    ASSERT_TRUE(cache_.PutFileList({"/a", longest}));
    EXPECT_FALSE(cache_.PutFileList({"/a", "/b", too_long}));
    std::set<std::string> ids;
    EXPECT_TRUE(cache_.GetFileList(ids));
    EXPECT_EQ(ids, (std::set<std::string>{"/a", longest}));
}

// The keys whose records differ between two dumps, each shown by its first
// bytes; empty when the dumps are equal.
std::string ChangedKeys(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
    std::string out;
    for (const auto& [key, value] : after) {
        const auto it = before.find(key);
        if (it == before.end() || it->second != value) {
            out += (it == before.end() ? "added " : "changed ") + Hex(key.substr(0, 16)) + "\n";
        }
    }
    for (const auto& [key, value] : before) {
        if (after.count(key) == 0) {
            out += "removed " + Hex(key.substr(0, 16)) + "\n";
        }
    }
    return out;
}

// The cache's own records share the B-tree with the file records. A file id
// that is one of their keys, or has a chunk key's form, has no record: it is
// neither read nor written as a file, and every record stays as it was. Ids
// beside those forms are files as any other.
TEST_F(SingleDbCacheTest, TheCachesOwnKeysAreFilesWithoutARecord) {
    const std::string chunk = Chunk(32768, 'c');
    // The records as the library's own dump tool reads them from the file,
    // which a close's checkpoint brings up to date.
    const auto dump = [this] {
        cache_.Close();
        std::map<std::string, std::string> records = DumpRecords(CachePath());
        EXPECT_TRUE(cache_.Open(dir_.Path()));
        return records;
    };
    FileInfo stored;
    stored.file_size = 100000;
    ASSERT_TRUE(cache_.PutFileInfo("/a.wmv", stored));
    ASSERT_TRUE(cache_.PutChunk({"/a.wmv", 2}, chunk.data(), 32768));
    ASSERT_TRUE(cache_.PutPeerId("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
    ASSERT_TRUE(cache_.PutFileList({"/a.wmv"}));
    const std::map<std::string, std::string> before = dump();
    const std::string chunk_key = Bytes({0x00, 0x06, '/', 'a', '.', 'w', 'm', 'v', 0x00, 0x00, 0x00, 0x02});
    ASSERT_EQ(before.count(chunk_key), 1u);

    // Each of these, as a FileInfo, would be valid on the old reading: 36,
    // 12 and 32768 bytes.
    const std::pair<const char*, std::string> own[] = {
        {"peerid", "peerid"},
        {"filelist", "filelist"},
        {"a stored chunk's key", chunk_key},
        {"the shortest chunk key: an empty id", std::string(6, '\0')},
        {"a chunk key of the longest id", Bytes({0xFF, 0xFF}) + std::string(65535 + 4, 'l')},
        {"the shortest chunk key of an id after \"/\"", Bytes({'/', 0x00}) + std::string(0x2F00 + 4, 'x')},
    };
    for (const auto& [what, id] : own) {
        SCOPED_TRACE(what);
        FileInfo info;
        info.chunks = {7};
        EXPECT_FALSE(cache_.GetFileInfo(id, info));
        EXPECT_EQ(info.chunks, (std::set<std::uint32_t>{7})) << "nothing added";
        std::uint64_t size = 0;
        std::uint32_t listed = 0;
        EXPECT_FALSE(cache_.GetFileExtent(id, size, listed));
        EXPECT_FALSE(cache_.PutFileInfo(id, stored));
        EXPECT_FALSE(cache_.PutChunk({id, 0}, chunk.data(), 100));
        EXPECT_EQ(ReadChunk(cache_, {id, 2}), "<none>");
    }
    EXPECT_EQ(ChangedKeys(before, dump()), "") << "every record byte for byte as it was";

    // One byte short of a chunk key or one beyond, near names, and the
    // longest "/" id without the form: files like any other.
    const std::pair<const char*, std::string> files[] = {
        {"a chunk key without its last byte", chunk_key.substr(0, 11)},
        {"a chunk key with one byte more", chunk_key + "x"},
        {"peeri", "peeri"},
        {"/peerid", "/peerid"},
        {"filelist with a blank", "filelist "},
        {"\"/\" and one byte short of the form", Bytes({'/', 0x00}) + std::string(0x2F00 + 3, 'x')},
    };
    for (const auto& [what, id] : files) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(cache_.PutFileInfo(id, stored));
        ASSERT_TRUE(cache_.PutChunk({id, 1}, chunk.data(), 100));
        FileInfo back;
        ASSERT_TRUE(cache_.GetFileInfo(id, back));
        EXPECT_EQ(back.file_size, 100000u);
        EXPECT_EQ(back.chunks, (std::set<std::uint32_t>{1}));
        EXPECT_EQ(ReadChunk(cache_, {id, 1}), Chunk(100, 'c'));
    }
    std::map<std::string, std::string> after = dump();
    for (const auto& [what, id] : files) {
        after.erase(id);
        const int length = static_cast<int>(id.size());
        after.erase(Bytes({length >> 8, length & 0xFF}) + id + Bytes({0, 0, 0, 1}));
    }
    EXPECT_EQ(ChangedKeys(before, after), "") << "beside the new files' records";
}

class SingleDbCacheOpenTest : public ::testing::Test {
protected:
    std::string CachePath() const { return dir_.Path() + "/tavrin_cache"; }

    TempDir dir_;
};

TEST_F(SingleDbCacheOpenTest, CreatesTheFileWithSmallPages) {
    single_dbcache cache;
    ASSERT_TRUE(cache.Open(dir_.Path()));
    EXPECT_TRUE(std::filesystem::is_regular_file(CachePath()));
    const auto [status, stat] = RunCommand("db5.3_stat -d '" + CachePath() + "'");
    EXPECT_EQ(status, 0) << stat;
    EXPECT_NE(stat.find("1024\tUnderlying database page size"), std::string::npos) << stat;
}

TEST_F(SingleDbCacheOpenTest, AFileOfExactlyTwoGibibytesIsKept) {
    MakeSparse(CachePath(), 0x80000000LL);
    LogCapture log;
    single_dbcache cache;
    // The sparse file is no database: it is kept aside, not deleted, and a
    // new cache takes its place.
    EXPECT_TRUE(cache.Open(dir_.Path()));
    EXPECT_EQ(std::filesystem::file_size(CachePath() + ".broken"), 0x80000000u);
    cache.Close();
}

// A handle that did not open refuses every operation; only the peer id read
// says so in the log.
TEST_F(SingleDbCacheOpenTest, AHandleThatDidNotOpenRefusesEveryOperation) {
    LogCapture log;
    single_dbcache cache;
    EXPECT_FALSE(cache.Open(dir_.Path() + "/missing"));
    std::string peer;
    EXPECT_FALSE(cache.GetPeerId(peer));
    FileInfo info;
    EXPECT_FALSE(cache.PutFileInfo("/a", info));
    EXPECT_FALSE(cache.PutPeerId("p"));
    EXPECT_FALSE(cache.PutFileList({"/a"}));
    const std::vector<std::string> messages = LogCapture::Messages(log.Finish());
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Error opening database: " + dir_.Path() + "/missing/tavrin_cache");
    bool peer_line = false;
    for (const std::string& m : messages) {
        peer_line = peer_line || m == "DbException GetPeerId: " + dir_.Path() + "/missing/tavrin_cache";
    }
    EXPECT_TRUE(peer_line);
}

TEST_F(SingleDbCacheOpenTest, ALargerFileIsDeletedAndTheCacheStartsEmpty) {
    {
        single_dbcache cache;
        ASSERT_TRUE(cache.Open(dir_.Path()));
        ASSERT_TRUE(cache.PutPeerId("old-peer"));
    }
    // An existing cache that grew one byte past the limit.
    ASSERT_EQ(truncate(CachePath().c_str(), 0x80000001LL), 0);

    single_dbcache cache;
    ASSERT_TRUE(cache.Open(dir_.Path()));
    EXPECT_LT(std::filesystem::file_size(CachePath()), 1u << 20);
    std::string peer;
    EXPECT_FALSE(cache.GetPeerId(peer)) << "the old records are gone";
    ASSERT_TRUE(cache.PutPeerId("new-peer"));
    EXPECT_TRUE(cache.GetPeerId(peer));
    EXPECT_EQ(peer, "new-peer");
}

TEST_F(SingleDbCacheOpenTest, FailuresAreLoggedWithThePath) {
    struct Case {
        const char* name;
        std::string directory;
        bool make_directory_at_path;
    };
    const Case cases[] = {
        {"missing directory", dir_.Path() + "/missing", false},
        {"a directory where the file belongs", dir_.Path(), true},
    };
    for (const Case& c : cases) {
        if (c.make_directory_at_path) {
            std::filesystem::create_directory(c.directory + "/tavrin_cache");
        }
        LogCapture log;
        single_dbcache cache;
        EXPECT_FALSE(cache.Open(c.directory)) << c.name;
        const std::vector<std::string> messages = LogCapture::Messages(log.Finish());
        ASSERT_GE(messages.size(), 2u) << c.name;
        EXPECT_EQ(messages[0], "Error opening database: " + c.directory + "/tavrin_cache") << c.name;
        EXPECT_FALSE(messages[1].empty()) << c.name << ": the reason follows on the next line";
    }
}

// A file-size limit makes the page writes of every sync fail for real
// (EFBIG), as a full disk would.
class SingleDbCacheWriteFailureTest : public SingleDbCacheTest {
protected:
    void SetUp() override {
        SingleDbCacheTest::SetUp();
        FileInfo info;
        info.file_size = 1u << 20;
        ASSERT_TRUE(cache_.PutFileInfo("/w", info));
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
    }

    void LimitWrites() {
        rlimit limit = saved_;
        limit.rlim_cur = 0;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }

    void LiftLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

    void TearDown() override {
        LiftLimit();
        std::signal(SIGXFSZ, previous_);
    }

    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

TEST_F(SingleDbCacheWriteFailureTest, EveryWriteReportsAFailedSync) {
    const std::string data = Chunk(32768, 'w');
    LimitWrites();
    const bool chunk = cache_.PutChunk({"/w", 0}, data.data(), 32768);
    FileInfo info;
    info.file_size = 5;
    const bool file_info = cache_.PutFileInfo("/v", info);
    const bool peer = cache_.PutPeerId("never-stored");
    const bool list = cache_.PutFileList({"/w"});
    LiftLimit();
    EXPECT_FALSE(chunk);
    EXPECT_FALSE(file_info);
    EXPECT_FALSE(peer) << "a peer id that did not reach the disk is not reported stored";
    EXPECT_FALSE(list);

    // Once the disk takes writes again, the cache works on.
    EXPECT_TRUE(cache_.PutChunk({"/w", 1}, data.data(), 32768));
    EXPECT_EQ(ReadChunk(cache_, {"/w", 1}), data);
    EXPECT_TRUE(cache_.PutPeerId("stored"));
    cache_.Close();
    EXPECT_EQ(DumpRecords(CachePath()).at("peerid"), "stored");
}

}  // namespace

namespace {

// The bytes of chunk c in the tests below: different at every place.
std::string Pattern(std::uint32_t c, std::uint32_t length) {
    std::string s(length, '\0');
    for (std::uint32_t i = 0; i < length; ++i) {
        s[i] = static_cast<char>((c * 131 + i * 7 + (i >> 8)) & 0xFF);
    }
    return s;
}

// A child stores chunks into a cache whose files may not grow past `limit`
// bytes (the page and log writes fail for real, as on a full disk), reports
// each stored chunk through a pipe, and is killed after a few failures. What
// it reported stored; the chunks whose store failed.
std::pair<std::set<std::uint32_t>, std::set<std::uint32_t>> StoreUntilFull(const std::string& dir, rlim_t limit) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        auto* cache = new single_dbcache;  // never closed
        FileInfo info;
        info.file_size = 200u * 32768u;
        if (!cache->Open(dir) || !cache->PutFileInfo("/full", info)) {
            _exit(1);
        }
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        int failures = 0;
        for (std::uint32_t c = 0; c < 200 && failures < 4; ++c) {
            const std::string data = Pattern(c, 32768);
            const bool stored = cache->PutChunk({"/full", c}, data.data(), 32768);
            failures += stored ? 0 : 1;
            const std::uint8_t report[5] = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8), 0, 0,
                                            static_cast<std::uint8_t>(stored ? 1 : 0)};
            if (write(fds[1], report, sizeof report) != static_cast<ssize_t>(sizeof report)) {
                _exit(1);
            }
        }
        std::raise(SIGKILL);
        _exit(1);
    }
    close(fds[1]);
    std::set<std::uint32_t> stored;
    std::set<std::uint32_t> failed;
    std::uint8_t report[5];
    while (read(fds[0], report, sizeof report) == static_cast<ssize_t>(sizeof report)) {
        const std::uint32_t c = report[0] | (std::uint32_t{report[1]} << 8);
        (report[4] != 0 ? stored : failed).insert(c);
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child could not start storing";
    return {stored, failed};
}

}  // namespace

// Limits reached at different points of the stores: inside the first
// chunks, and after some hundreds of pages.
TEST(SingleDbCacheFullDiskTest, AfterAFullDiskAndAKillEveryStoredChunkReadsBackAndNoneIsWrong) {
    for (const rlim_t limit : {rlim_t{150000}, rlim_t{700000}, rlim_t{1500000}, rlim_t{3100000}}) {
        TempDir dir;
        const auto [stored, failed] = StoreUntilFull(dir.Path(), limit);
        ASSERT_FALSE(failed.empty()) << limit << ": the limit was never reached";

        single_dbcache cache;
        FileInfo info;
        if (!cache.Open(dir.Path()) || !cache.GetFileInfo("/full", info)) {
            ADD_FAILURE() << limit << ": the cache or the file's record is lost, " << stored.size()
                          << " chunks reported stored";
            continue;
        }
        for (const std::uint32_t c : stored) {
            EXPECT_EQ(info.chunks.count(c), 1u) << limit << ": stored chunk " << c << " not listed";
        }
        for (const std::uint32_t c : info.chunks) {
            const std::string back = ReadChunk(cache, {"/full", c});
            EXPECT_TRUE(back == Pattern(c, 32768)) << limit << ": chunk " << c << " reads back wrong ("
                                                   << back.size() << " bytes)";
        }
        cache.Close();
        const auto [status, out] = RunCommand("db5.3_verify '" + dir.Path() + "/tavrin_cache'");
        EXPECT_EQ(status, 0) << limit << ": " << out;
    }
}

// Caches an earlier run left broken: each opens as a new cache, the broken
// file kept aside under a name that says so, with a log line, and the new one
// stores and reads.
TEST(SingleDbCacheBrokenFileTest, ABrokenFileIsKeptAsideAndANewCacheIsStarted) {
    struct Case {
        const char* name;
        void (*apply)(std::string& file);
    };
    const Case cases[] = {
        {"zero length", [](std::string& f) { f.clear(); }},
        {"not a database", [](std::string& f) { f = std::string(4096, 'n'); }},
        {"cut at 2048 bytes", [](std::string& f) { f.resize(2048); }},
        {"cut at half its pages", [](std::string& f) { f.resize(f.size() / 2048 * 1024); }},
        {"meta page overwritten", [](std::string& f) { std::fill(f.begin() + 8, f.begin() + 72, '\x5A'); }},
        // The page headers: number, links, item count, level and type.
        {"every page but the meta overwritten past its log number",
         [](std::string& f) {
             for (std::size_t page = 1; page < f.size() / 1024; ++page) {
                 std::fill(f.begin() + static_cast<long>(page * 1024 + 8),
                           f.begin() + static_cast<long>(page * 1024 + 72), '\xA5');
             }
         }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.Path() + "/tavrin_cache";
        {
            std::vector<std::pair<std::string, std::string>> records;
            for (int i = 0; i < 400; ++i) {
                records.emplace_back("/old/" + std::to_string(i), Bytes({1, 0, 0, 0, 0, 0, 0, 0}));
            }
            records.emplace_back(Bytes({0, 2, '/', 'f', 0, 0, 0, 0}), Pattern(0, 32768));
            WriteRaw(path, records);
        }
        std::string bytes;
        {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        c.apply(bytes);
        { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; }

        LogCapture log;
        single_dbcache cache;
        ASSERT_TRUE(cache.Open(dir.Path())) << c.name;
        // Whatever the broken file still answers, the first structural fault
        // on a read ends its use.
        std::string peer;
        cache.GetPeerId(peer);
        FileInfo old;
        for (int i = 0; i < 400; ++i) {
            cache.GetFileInfo("/old/" + std::to_string(i), old);
        }
        ReadChunk(cache, {"/f", 0});

        FileInfo info;
        info.file_size = 32768;
        ASSERT_TRUE(cache.PutFileInfo("/new", info)) << c.name;
        const std::string data = Pattern(9, 32768);
        ASSERT_TRUE(cache.PutChunk({"/new", 0}, data.data(), 32768)) << c.name;
        EXPECT_EQ(ReadChunk(cache, {"/new", 0}), data) << c.name;
        cache.Close();

        const std::string aside = path + ".broken";
        ASSERT_TRUE(std::filesystem::exists(aside)) << c.name;
        std::ifstream in(aside, std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == bytes)
            << c.name << ": kept as it was";
        const std::vector<std::string> messages = LogCapture::Messages(log.Finish());
        bool logged = false;
        for (const std::string& m : messages) {
            logged = logged || m.rfind("! ! ! Broken cache file moved aside: " + path + " -> " + aside, 0) == 0;
        }
        EXPECT_TRUE(logged) << c.name;
        const auto [status, out] = RunCommand("db5.3_verify '" + path + "'");
        EXPECT_EQ(status, 0) << c.name << ": " << out;
    }
}

// A cache file of a build without an environment opens with its records; once
// closed, the file holds old and new records for such a build and for the
// library's own tools, and opens again beside its logs.
TEST(SingleDbCacheMigrationTest, AnEarlierBuildsFileKeepsItsRecordsAndStaysReadableByIt) {
    TempDir dir;
    const std::string path = dir.Path() + "/tavrin_cache";
    const std::string chunk_key = Bytes({0, 2, '/', 'e', 0, 0, 0, 1});
    WriteRaw(path, {{"peerid", "earlier-peer"},
                    {"/e", Bytes({0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0})},
                    {chunk_key, Pattern(1, 32768)},
                    {"filelist", Bytes({0, 0, 0, 1, 0, 2, '/', 'e'})}});
    {
        single_dbcache cache;
        ASSERT_TRUE(cache.Open(dir.Path()));
        std::string peer;
        EXPECT_TRUE(cache.GetPeerId(peer));
        EXPECT_EQ(peer, "earlier-peer");
        FileInfo info;
        ASSERT_TRUE(cache.GetFileInfo("/e", info));
        EXPECT_EQ(info.file_size, 131072u);
        EXPECT_EQ(info.chunks, (std::set<std::uint32_t>{1}));
        EXPECT_EQ(ReadChunk(cache, {"/e", 1}), Pattern(1, 32768));
        const std::string data = Pattern(2, 32768);
        ASSERT_TRUE(cache.PutChunk({"/e", 2}, data.data(), 32768));
        cache.Close();
    }
    const auto [status, out] = RunCommand("db5.3_verify '" + path + "'");
    EXPECT_EQ(status, 0) << out;
    const std::map<std::string, std::string> records = DumpRecords(path);
    EXPECT_EQ(records.size(), 5u);
    EXPECT_EQ(Hex(records.at("/e")), Hex(Bytes({0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0})));
    EXPECT_TRUE(records.at(Bytes({0, 2, '/', 'e', 0, 0, 0, 2})) == Pattern(2, 32768));
    // The earlier build's open: the file alone, no environment.
    {
        Db db(nullptr, 0);
        db.open(nullptr, path.c_str(), nullptr, DB_BTREE, 0, 0);
        Dbt key(const_cast<char*>(chunk_key.data()), static_cast<std::uint32_t>(chunk_key.size()));
        Dbt value;
        EXPECT_EQ(db.get(nullptr, &key, &value, 0), 0);
        EXPECT_EQ(value.get_size(), 32768u);
        db.close(0);
    }
    single_dbcache again;
    ASSERT_TRUE(again.Open(dir.Path()));
    EXPECT_EQ(ReadChunk(again, {"/e", 2}), Pattern(2, 32768));
}

// Logs are removed once a checkpoint covers them: after 60 MiB of chunks the
// folder holds the file and a few MiB of log.
TEST(SingleDbCacheLogTest, TheFolderStaysBounded) {
    TempDir dir;
    single_dbcache cache;
    ASSERT_TRUE(cache.Open(dir.Path()));
    FileInfo info;
    info.file_size = 2000u * 32768u;
    ASSERT_TRUE(cache.PutFileInfo("/long", info));
    const std::string data = Pattern(5, 32768);
    for (std::uint32_t c = 0; c < 2000; ++c) {
        ASSERT_TRUE(cache.PutChunk({"/long", c % 200}, data.data(), 32768)) << c;
    }
    std::uintmax_t logs = 0;
    std::size_t log_files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        if (entry.path().filename().string().rfind("log.", 0) == 0) {
            logs += entry.file_size();
            ++log_files;
        }
    }
    EXPECT_LE(log_files, 2u);
    EXPECT_LE(logs, 8u << 20) << log_files << " log files";
}

// A structural fault found while running, in a folder that then takes no
// file: no new cache can be made, so the cache says so and runs the handler
// through which the program ends. In a child with a mount namespace of its
// own, where the folder is made read-only under the open cache.
TEST(SingleDbCacheUnusableTest, AFaultWhereNoNewCacheCanBeMadeRunsTheUnusableHandler) {
    TempDir dir;
    const std::string path = dir.Path() + "/tavrin_cache";
    {
        std::vector<std::pair<std::string, std::string>> records;
        for (int i = 0; i < 400; ++i) {
            records.emplace_back("/old/" + std::to_string(i), Bytes({1, 0, 0, 0, 0, 0, 0, 0}));
        }
        WriteRaw(path, records);
    }
    const std::string log_path = dir.Path() + "/log.txt";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _exit(2);
        }
        int result = 1;
        {
            LogCapture log;
            single_dbcache cache;
            bool unusable = false;
            cache.SetUnusableHandler([&] { unusable = true; });
            if (cache.Open(dir.Path())) {
                // The leaves on disk broken under the open cache, which has
                // read only the meta and root pages so far.
                std::string bytes;
                {
                    std::ifstream in(path, std::ios::binary);
                    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                }
                for (std::size_t page = 2; page < bytes.size() / 1024; ++page) {
                    std::fill(bytes.begin() + static_cast<long>(page * 1024 + 8),
                              bytes.begin() + static_cast<long>(page * 1024 + 72), '\xA5');
                }
                { std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << bytes; }
                if (mount(dir.Path().c_str(), dir.Path().c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                    mount(nullptr, dir.Path().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
                    FileInfo info;
                    for (int i = 0; i < 400 && !unusable; ++i) {
                        cache.GetFileInfo("/old/" + std::to_string(i), info);
                    }
                    FileInfo more;
                    more.file_size = 1;
                    const bool refused = !cache.PutFileInfo("/after", more);
                    const std::vector<std::string> lines = log.Finish();
                    umount2(dir.Path().c_str(), MNT_DETACH);
                    std::ofstream out(log_path);
                    for (const std::string& line : lines) {
                        out << line << "\n";
                    }
                    result = unusable && refused ? 0 : 3;
                }
            }
        }
        _exit(result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
        GTEST_SKIP() << "no mount namespace here (needs root)";
    }
    std::ifstream in(log_path);
    std::vector<std::string> lines;
    std::string text;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        text += line + "\n";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the handler did not run, or the lost cache took a write:\n" << text;
    bool logged = false;
    for (const std::string& m : LogCapture::Messages(lines)) {
        logged = logged || m.rfind("! ! ! No cache can be made in " + dir.Path() + ": ", 0) == 0;
    }
    EXPECT_TRUE(logged) << text;
    EXPECT_TRUE(std::filesystem::exists(path)) << "the file stays where it is";
}

#include "engine/delivery/chunk_table.h"

#include "support/fixed_utc_clock.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdint>
#include <set>
#include <string>

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

ChunkTable Built(std::uint32_t chunks, std::uint32_t state = CHUNK_MISSING) {
    ChunkTable table;
    BuildChunkTable(table, static_cast<std::uint64_t>(chunks) * CHUNK_SIZE, {});
    for (ChunkRecord& r : table.records) {
        r.state = state;
    }
    return table;
}

TEST(ChunkTableTest, ChunkCountIsTheSizeRoundedUpToWholeChunks) {
    struct Case {
        std::uint64_t size;
        std::uint32_t chunks;
    };
    const Case cases[] = {
        {0, 0},
        {1, 1},
        {32767, 1},
        {32768, 1},
        {32769, 2},
        {10 * 32768ull, 10},
        {0xFFFFFFFFull, 131072},
        // Sizes the 32-bit chunk offsets cannot reach leave the table unbuilt
        // instead of wrapping the count.
        {0x100000000ull, 0},
        {1ull << 47, 0},
    };
    for (const Case& c : cases) {
        ChunkTable table;
        BuildChunkTable(table, c.size, {});
        EXPECT_EQ(table.chunk_count, c.chunks) << c.size;
        EXPECT_EQ(table.records.size(), c.chunks) << c.size;
        EXPECT_EQ(table.file_size, c.chunks == 0 && c.size != 0 ? 0 : c.size) << c.size;
        for (std::uint32_t i = 0; i < table.records.size(); i += 4096) {
            EXPECT_EQ(table.records[i].index, i);
        }
    }
}

TEST(ChunkTableTest, BuildMarksCachedChunksInsideTheFileAndIgnoresTheRest) {
    FixedUtcClock clock("2014-09-25 12:00:00");
    ChunkTable table;
    BuildChunkTable(table, 10 * 32768ull, {0, 3, 1000});
    ASSERT_EQ(table.chunk_count, 10u);
    EXPECT_EQ(table.window_base, 0u);
    EXPECT_EQ(table.source_window, SOURCE_WINDOW);
    for (std::uint32_t i = 0; i < 10; ++i) {
        const ChunkRecord& r = table.records[i];
        EXPECT_EQ(r.index, i);
        EXPECT_TRUE(r.owner.empty());
        if (i == 0 || i == 3) {
            EXPECT_EQ(r.state, CHUNK_HAVE) << i;
            EXPECT_EQ(r.changed, clock.Now()) << i;
        } else {
            EXPECT_EQ(r.state, CHUNK_MISSING) << i;
            EXPECT_TRUE(r.changed.is_not_a_date_time()) << i;
        }
    }
}

TEST(ChunkTableTest, BuiltTableIsNeverRebuilt) {
    ChunkTable table;
    BuildChunkTable(table, 10 * 32768ull, {});
    table.records[2].state = CHUNK_REQUESTED;
    BuildChunkTable(table, 3 * 32768ull, {0, 1, 2});
    EXPECT_EQ(table.chunk_count, 10u);
    EXPECT_EQ(table.file_size, 10 * 32768ull);
    EXPECT_EQ(table.records.size(), 10u);
    EXPECT_EQ(table.records[0].state, CHUNK_MISSING);
    EXPECT_EQ(table.records[2].state, CHUNK_REQUESTED);

    // A size of 0 builds nothing, so a later size still builds the table.
    ChunkTable empty;
    BuildChunkTable(empty, 0, {0});
    EXPECT_EQ(empty.chunk_count, 0u);
    BuildChunkTable(empty, 5000, {});
    EXPECT_EQ(empty.chunk_count, 1u);
    EXPECT_EQ(empty.file_size, 5000u);
}

TEST(ChunkTableTest, StateAccessOutsideTheTableFailsAndChangesNothing) {
    FixedUtcClock clock("2014-09-25 12:00:00");
    ChunkTable table = Built(4);
    std::uint32_t state = 77;
    EXPECT_FALSE(SetChunkState(table, table.chunk_count, CHUNK_HAVE));
    EXPECT_FALSE(GetChunkState(table, table.chunk_count, state));
    EXPECT_FALSE(GetChunkState(table, NO_CHUNK, state));
    EXPECT_EQ(state, 77u);
    for (const ChunkRecord& r : table.records) {
        EXPECT_EQ(r.state, CHUNK_MISSING);
        EXPECT_TRUE(r.changed.is_not_a_date_time());
    }

    ChunkTable unbuilt;
    EXPECT_FALSE(SetChunkState(unbuilt, 0, CHUNK_HAVE));
    EXPECT_FALSE(GetChunkState(unbuilt, 0, state));

    clock.Advance(5);
    ASSERT_TRUE(SetChunkState(table, 3, CHUNK_REQUESTED));
    ASSERT_TRUE(GetChunkState(table, 3, state));
    EXPECT_EQ(state, CHUNK_REQUESTED);
    EXPECT_EQ(table.records[3].changed, time_from_string("2014-09-25 12:00:05"));
}

// Each case: a table, one chunk left missing, and whether each picker sees it.
TEST(ChunkTableTest, PickersScanTheirOwnRanges) {
    struct Case {
        const char* what;
        std::uint32_t chunks;
        std::uint32_t window_base;
        std::uint32_t missing;  // the only chunk not CHUNK_HAVE
        std::uint32_t source;   // expected PickSourceChunk
        std::uint32_t partner;  // expected PickPartnerChunk with every chunk in the bitmap
    };
    const Case cases[] = {
        {"first of the window", 100, 5, 5, 5, NO_CHUNK},
        {"last of the window", 100, 5, 44, 44, NO_CHUNK},
        {"behind the window", 100, 5, 4, NO_CHUNK, NO_CHUNK},
        {"just past the window", 100, 5, 45, NO_CHUNK, NO_CHUNK},
        {"last chunk before the partner range", 100, 5, 54, NO_CHUNK, NO_CHUNK},
        {"first of the partner range", 100, 5, 55, NO_CHUNK, 55},
        {"last chunk of the file", 100, 5, 99, NO_CHUNK, 99},
        {"window cut at the end of the file", 20, 10, 19, 19, NO_CHUNK},
        {"window base past the end", 20, 25, 19, NO_CHUNK, NO_CHUNK},
        {"window base at the top of the range", 20, 0xFFFFFFF0u, 19, NO_CHUNK, NO_CHUNK},
    };
    std::set<std::uint32_t> all;
    for (std::uint32_t i = 0; i < 100; ++i) {
        all.insert(i);
    }
    for (const Case& c : cases) {
        ChunkTable table = Built(c.chunks, CHUNK_HAVE);
        table.window_base = c.window_base;
        table.records[c.missing].state = CHUNK_MISSING;
        EXPECT_EQ(PickSourceChunk(table), c.source) << c.what;
        EXPECT_EQ(PickPartnerChunk(table, all), c.partner) << c.what;
    }
}

TEST(ChunkTableTest, SourcePickerPassesOverCachedAndFreshChunks) {
    FixedUtcClock clock("2014-09-25 12:00:00");
    ChunkTable table = Built(60, CHUNK_HAVE);
    for (std::uint32_t i = 0; i < SOURCE_WINDOW; i += 2) {
        ASSERT_TRUE(SetChunkState(table, i, CHUNK_REQUESTED));
    }
    table.records[45].state = CHUNK_MISSING;  // outside the window
    EXPECT_EQ(PickSourceChunk(table), NO_CHUNK);
    for (std::uint32_t i = 0; i < SOURCE_WINDOW; i += 2) {
        EXPECT_EQ(table.records[i].state, CHUNK_REQUESTED);
    }
    table.records[17].state = CHUNK_MISSING;
    EXPECT_EQ(PickSourceChunk(table), 17u);
    EXPECT_EQ(PickSourceChunk(table), 17u) << "the picker never marks a chunk requested";
}

TEST(ChunkTableTest, RequestsTurnStaleOnlyAfterTheirTimeOut) {
    struct Case {
        const char* at;
        bool source_stale;
        bool partner_stale;
    };
    // Asked for at 12:00:00: stale for the source picker from 12:00:07 on and
    // for the partner picker from 12:00:10 on.
    const Case cases[] = {
        {"2014-09-25 12:00:00", false, false}, {"2014-09-25 12:00:06", false, false},
        {"2014-09-25 12:00:07", true, false},  {"2014-09-25 12:00:09", true, false},
        {"2014-09-25 12:00:10", true, true},   {"2014-09-25 13:00:00", true, true},
    };
    for (const Case& c : cases) {
        FixedUtcClock clock("2014-09-25 12:00:00");
        ChunkTable table = Built(100, CHUNK_HAVE);
        ASSERT_TRUE(SetChunkState(table, 3, CHUNK_REQUESTED));
        ASSERT_TRUE(SetChunkState(table, 60, CHUNK_REQUESTED));
        table.records[60].owner = "partner";
        clock.Set(c.at);

        EXPECT_EQ(PickSourceChunk(table), c.source_stale ? 3u : NO_CHUNK) << c.at;
        EXPECT_EQ(table.records[3].state, c.source_stale ? CHUNK_MISSING : CHUNK_REQUESTED) << c.at;
        EXPECT_EQ(PickPartnerChunk(table, {60}), c.partner_stale ? 60u : NO_CHUNK) << c.at;
        EXPECT_EQ(table.records[60].state, c.partner_stale ? CHUNK_MISSING : CHUNK_REQUESTED) << c.at;
        // A reset keeps the stamp and the owner of the request.
        EXPECT_EQ(table.records[3].changed, time_from_string("2014-09-25 12:00:00")) << c.at;
        EXPECT_EQ(table.records[60].changed, time_from_string("2014-09-25 12:00:00")) << c.at;
        EXPECT_EQ(table.records[60].owner, "partner") << c.at;
    }
}

TEST(ChunkTableTest, PickersResetTheStaleRequestsTheyPassAndNoOthers) {
    FixedUtcClock clock("2014-09-25 12:00:00");
    ChunkTable table = Built(100, CHUNK_HAVE);
    for (const std::uint32_t i : {45u, 60u, 70u, 80u}) {
        ASSERT_TRUE(SetChunkState(table, i, CHUNK_REQUESTED));
    }
    clock.Advance(10);

    // An empty bitmap picks nothing but still resets every stale request in
    // the partner range; 45 lies between the two ranges and is never looked at.
    EXPECT_EQ(PickPartnerChunk(table, {}), NO_CHUNK);
    EXPECT_EQ(PickSourceChunk(table), NO_CHUNK);
    EXPECT_EQ(table.records[45].state, CHUNK_REQUESTED);
    for (const std::uint32_t i : {60u, 70u, 80u}) {
        EXPECT_EQ(table.records[i].state, CHUNK_MISSING) << i;
    }

    for (const std::uint32_t i : {45u, 60u, 70u, 80u}) {
        ASSERT_TRUE(SetChunkState(table, i, CHUNK_REQUESTED));
    }
    clock.Advance(10);
    // 60 is stale but not held by the partner: reset and passed over; 70 is
    // returned; 80 lies after it and is not looked at.
    EXPECT_EQ(PickPartnerChunk(table, {70, 80}), 70u);
    EXPECT_EQ(table.records[45].state, CHUNK_REQUESTED) << "between the ranges";
    EXPECT_EQ(table.records[60].state, CHUNK_MISSING);
    EXPECT_EQ(table.records[70].state, CHUNK_MISSING);
    EXPECT_EQ(table.records[80].state, CHUNK_REQUESTED);

    // The source picker stops at the first missing chunk in the same way.
    ASSERT_TRUE(SetChunkState(table, 2, CHUNK_REQUESTED));
    ASSERT_TRUE(SetChunkState(table, 9, CHUNK_REQUESTED));
    table.records[5].state = CHUNK_MISSING;
    clock.Advance(7);
    EXPECT_EQ(PickSourceChunk(table), 2u);
    EXPECT_EQ(table.records[9].state, CHUNK_REQUESTED);
}

TEST(ChunkTableTest, PartnerPickerSkipsMissingChunksThePartnerLacks) {
    ChunkTable table = Built(80);
    table.window_base = 0;
    EXPECT_EQ(PickPartnerChunk(table, {10, 20, 49, 77}), 77u);
    EXPECT_EQ(PickPartnerChunk(table, {10, 20, 49, 1000}), NO_CHUNK);
    EXPECT_EQ(table.records[50].state, CHUNK_MISSING);
}

}  // namespace

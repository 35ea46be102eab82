#include "engine/asf/asf_data_object.h"
#include "engine/asf/asf_simple_index.h"
#include "support/asf_test_bytes.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

Bytes DataObjectStart(std::uint64_t declared_size, std::uint64_t packets) {
    Bytes b;
    PutGuid(b, GUID_DATA);
    PutLE64(b, declared_size);
    PutGuid(b, GUID_FILE_PROPERTIES);  // any file id
    PutLE64(b, packets);
    PutLE16(b, 0x0101);
    return b;
}

// A Simple Index Object with `held` entries (entry i: packet 10 * i, count
// i + 1) that declares `declared_entries` and `declared_size` (0: its length).
Bytes SimpleIndex(std::uint32_t declared_entries, std::uint32_t held, std::uint64_t declared_size = 0) {
    Bytes b;
    PutGuid(b, GUID_SIMPLE_INDEX);
    PutLE64(b, declared_size != 0 ? declared_size : 56 + 6ull * held);
    PutGuid(b, GUID_HEADER);  // any file id
    PutLE64(b, 10000000);
    PutLE32(b, 9);
    PutLE32(b, declared_entries);
    for (std::uint32_t i = 0; i < held; ++i) {
        PutLE32(b, 10 * i);
        PutLE16(b, i + 1);
    }
    return b;
}

}  // namespace

TEST(AsfDataObjectTest, StartOfTheDataObject) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
        std::uint64_t object_size;
    };
    const Case cases[] = {
        {"49 bytes held", Chop(DataObjectStart(5050, 50), 1), false, 0},
        {"49 bytes declared", DataObjectStart(49, 50), false, 49},
        {"50 bytes declared", DataObjectStart(50, 50), true, 50},
        {"packets after it", DataObjectStart(5050, 50), true, 5050},
    };
    for (const Case& c : cases) {
        const Bytes held = c.bytes;
        TAsfDataObject data{};
        EXPECT_EQ(ParseDataObjectHeader(held.data(), held.size(), data), c.ok) << c.what;
        EXPECT_EQ(data.object_size, c.object_size) << c.what;
        if (c.ok) {
            EXPECT_EQ(GetGuidType(data.object_id), ASF_TYPE_DATA) << c.what;
            EXPECT_TRUE(GuidEqual(data.file_guid, GUID_FILE_PROPERTIES)) << c.what;
            EXPECT_EQ(data.total_data_packets, 50u) << c.what;
        } else {
            EXPECT_EQ(data.total_data_packets, 0u) << c.what;
        }
    }
}

TEST(AsfSimpleIndexTest, EntriesInsideTheObjectAndTheBytesHeld) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint64_t available;  // 0: all of bytes
        bool ok;
        std::uint32_t entries_count;
        std::size_t entries;
    };
    const Case cases[] = {
        {"55 bytes held", SimpleIndex(0, 0), 55, false, 0, 0},
        {"55 bytes declared", SimpleIndex(3, 3, 55), 0, false, 0, 0},
        {"no entries", SimpleIndex(0, 0), 0, true, 0, 0},
        {"as declared", SimpleIndex(10, 10), 0, true, 10, 10},
        {"1000 declared in an object of ten", SimpleIndex(1000, 10), 0, true, 1000, 10},
        {"fewer declared than held", SimpleIndex(4, 10), 0, true, 4, 4},
        {"object declares less than held", SimpleIndex(10, 10, 56 + 6 * 7), 0, true, 10, 7},
        {"an entry cut by the object size", SimpleIndex(10, 10, 56 + 6 * 7 + 5), 0, true, 10, 7},
        {"an entry cut by the bytes held", SimpleIndex(10, 10), 56 + 6 * 3 + 5, true, 10, 3},
        {"a declared size far past the bytes held", SimpleIndex(0xFFFFFFFFu, 2, ~0ull), 0, true, 0xFFFFFFFFu, 2},
    };
    for (const Case& c : cases) {
        const std::uint64_t available = c.available != 0 ? c.available : c.bytes.size();
        const Bytes held(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(available));
        TAsfSimpleIndex index{};
        EXPECT_EQ(ParseSimpleIndex(held.data(), available, index), c.ok) << c.what;
        EXPECT_EQ(index.entries_count, c.entries_count) << c.what;
        ASSERT_EQ(index.entries.size(), c.entries) << c.what;
        std::uint32_t i = 0;
        for (const auto& [number, entry] : index.entries) {
            EXPECT_EQ(number, i) << c.what;
            EXPECT_EQ(entry.packet_number, 10 * i) << c.what;
            EXPECT_EQ(entry.packet_count, i + 1) << c.what;
            ++i;
        }
        if (c.ok) {
            EXPECT_EQ(GetGuidType(index.object_id), ASF_TYPE_SIMPLE_INDEX) << c.what;
            EXPECT_TRUE(GuidEqual(index.file_guid, GUID_HEADER)) << c.what;
            EXPECT_EQ(index.entry_time_interval, 10000000u) << c.what;
            EXPECT_EQ(index.max_packet_count, 9u) << c.what;
        }
    }
}

TEST(AsfSimpleIndexTest, ParsingAgainReplacesTheEntries) {
    TAsfSimpleIndex index{};
    const Bytes ten = SimpleIndex(10, 10);
    const Bytes two = SimpleIndex(2, 2);
    ASSERT_TRUE(ParseSimpleIndex(ten.data(), ten.size(), index));
    ASSERT_TRUE(ParseSimpleIndex(two.data(), two.size(), index));
    EXPECT_EQ(index.entries.size(), 2u);
}

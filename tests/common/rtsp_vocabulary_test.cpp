#include "common/http_version_suffix.h"
#include "common/rtsp_status_table.h"
#include "common/rtsp_vocabulary.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace {

TEST(RtspVocabularyTest, StatusTableHas39CodesAndTheEndMarker) {
    const RtspStatusPair& last = RtspStatusTable[RTSP_STATUS_TABLE_SIZE - 1];
    EXPECT_STREQ(last.code, "000");
    EXPECT_STREQ(last.phrase, "END");
    std::set<std::string> codes;
    std::string previous;
    for (std::size_t i = 0; i + 1 < RTSP_STATUS_TABLE_SIZE; ++i) {
        const std::string code = RtspStatusTable[i].code;
        ASSERT_EQ(code.size(), 3u) << i;
        for (const char c : code) {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << code;
        }
        EXPECT_GT(code, previous) << "ascending, no repeats";
        EXPECT_FALSE(std::string(RtspStatusTable[i].phrase).empty()) << code;
        previous = code;
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), 39u);
    EXPECT_EQ(codes.count("409"), 0u);
    EXPECT_EQ(codes.count("600"), 0u);
}

TEST(RtspVocabularyTest, HttpRequestLineIsMethodBlankUriSuffix) {
    const std::string line = std::string("GET") + RtspVocabulary::BLANK + "/media/a.wmv" + HttpVersionSuffix;
    EXPECT_EQ(line, "GET /media/a.wmv HTTP/1.1");
    EXPECT_EQ(std::string(HttpVersionSuffix), " HTTP/1.1");
}

} // namespace

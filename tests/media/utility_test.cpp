#include "media/utility.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(UtilityTest, ToTextWritesPlainDecimals) {
    EXPECT_EQ(Utility::ToText(-5), "-5");
    EXPECT_EQ(Utility::ToText(0), "0");
    EXPECT_EQ(Utility::ToText(INT_MIN), "-2147483648");
    EXPECT_EQ(Utility::ToText(INT_MAX), "2147483647");
    EXPECT_EQ(Utility::ToText(0u), "0");
    EXPECT_EQ(Utility::ToText(4294967295u), "4294967295");
}

TEST(UtilityTest, FromTextReadsALeadingInteger) {
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {
        {"7", 7}, {"-3", -3}, {"+4", 4}, {"  12ab", 12}, {"2147483647", 2147483647}, {"0x10", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utility::FromText(c.text), c.value) << c.text;
    }
}

TEST(UtilityTest, FromTextThrowsWithoutANumberThatFits) {
    for (const char* text : {"x", "", "   ", "-", "2147483648", "-99999999999"}) {
        EXPECT_THROW(Utility::FromText(text), Utility::ConvertException) << text;
    }
    EXPECT_STREQ(Utility::ConvertException().what(),
                 "Opps, A convertion exception has occured!\nPlease check your input!\n");
}

} // namespace

#include "platform/paths.h"

#include <gtest/gtest.h>

namespace {

TEST(PathsTest, JoinsWithTheNativeSeparatorAndNoNormalisation) {
    struct Case {
        const char* dir;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"/var/lib/kestrovia", "kestrovia.log", "/var/lib/kestrovia/kestrovia.log"},
        {"/data/k/", "kestrovia.log", "/data/k//kestrovia.log"},
        {"dir with blanks", "kestrovia.exe", "dir with blanks/kestrovia.exe"},
        {"", "x", "/x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::JoinPath(c.dir, c.name), c.expected) << c.dir;
    }
    EXPECT_STREQ(platform::kDefaultWorkDir, "/var/lib/kestrovia");
}

}  // namespace

#include "kestrovia/startup.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(StartupArgumentsTest, UdpPortFromTheCommandLine) {
    struct Case {
        std::vector<const char*> args;
        std::uint16_t port;
    };
    const Case cases[] = {
        {{}, 18181},
        {{"20000"}, 20000},
        {{"not-a-number"}, 0},
        {{"65537"}, 1},
        {{"20000", "20001"}, 18181},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"kestrovia"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(ParseUdpPort(static_cast<int>(argv.size()), argv.data()), c.port) << argv.size();
    }
}

}  // namespace

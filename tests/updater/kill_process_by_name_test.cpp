#include "updater/kill_process_by_name.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::TempDir;

TEST(KillProcessByNameTest, EndsTheFirstProcessOfTheNameIgnoringLetterCase) {
    TempDir dir;
    // Names no other test uses: the process list is the whole machine's.
    const std::string name = "Kill-Probe-" + std::to_string(::getpid()) + ".exe";
    std::filesystem::copy_file(IDLE_PROGRAM, dir.File(name));
    ChildProcess first({dir.File(name)});
    ChildProcess second({dir.File(name)});
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return updater::SameProgramName(std::filesystem::read_symlink("/proc/" + std::to_string(second.Pid()) +
                                                                             "/exe").filename().string(), name); },
        10s));

    std::string lower = name;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::uint32_t ended = 0;
    EXPECT_TRUE(updater::KillProcessByName(lower, &ended));
    const pid_t earlier = std::min(first.Pid(), second.Pid());
    EXPECT_EQ(ended, static_cast<std::uint32_t>(earlier)) << "the first in process-id order";
    ChildProcess& killed = first.Pid() == earlier ? first : second;
    ChildProcess& spared = first.Pid() == earlier ? second : first;
    const auto code = killed.WaitExit(10s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 128 + SIGKILL);
    EXPECT_TRUE(updater::WaitForProcessEnd(ended, 1s));
    EXPECT_TRUE(spared.Running());
    EXPECT_FALSE(updater::WaitForProcessEnd(static_cast<std::uint32_t>(spared.Pid()), 50ms));

    EXPECT_FALSE(updater::KillProcessByName("no-such-program-" + std::to_string(::getpid()) + ".exe"));
    EXPECT_FALSE(updater::SameProgramName("a.exe", "a.ex"));
    EXPECT_FALSE(updater::SameProgramName("\xc3\x84.exe", "\xc3\xa4.exe")) << "only ASCII letters fold";
}

}  // namespace

// The launcher that runs whenever a process loads kestrovia.ocx, case by
// case in private PID and mount namespaces: only the processes the case
// starts are listed, and /var/lib (where the default program lives) is a
// private tmpfs. Needs root; skips where unshare is not allowed.

#include "support/child_process.h"
#include "support/registry_setup.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::ChildProcess;

constexpr char kDefaultProgram[] = "/var/lib/kestrovia/kestrovia.exe";

std::string Skipped() {
    if (geteuid() != 0) {
        return "needs root for PID and mount namespaces";
    }
    ChildProcess probe({"unshare", "--pid", "--fork", "--mount-proc", "true"});
    const auto code = probe.WaitExit(std::chrono::seconds(30));
    return code && *code == 0 ? std::string() : "unshare --pid --fork --mount-proc is not allowed here";
}

// What one case produced: the other lines (the load or the tool's result)
// and the programs started, as "started <argv0> argc=<n>" lines.
struct Outcome {
    std::vector<std::string> lines;
    std::vector<std::string> started;
};

class ControlLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = Skipped();
        if (!reason.empty()) {
            GTEST_SKIP() << reason;
        }
    }

    // Runs one case: `installs` get the recorder as kestrovia.exe,
    // `running` are program names already running when the module loads.
    Outcome Run(const std::vector<std::string>& installs, const std::vector<std::string>& running,
                bool with_tool = false) {
        // The tool registers into the case's registry too.
        std::vector<std::string> argv = {"unshare", "--pid", "--fork", "--mount-proc", LAUNCH_CASE,
                                         "--recorder", LAUNCH_RECORDER};
        for (const std::string& dir : installs) {
            argv.insert(argv.end(), {"--install", dir});
        }
        for (const std::string& name : running) {
            argv.insert(argv.end(), {"--running", name});
        }
        if (with_tool) {
            argv.insert(argv.end(), {"--register", KESTROVIA_REGISTER, KESTROVIA_OCX});
        } else {
            argv.insert(argv.end(), {"--load", KESTROVIA_OCX});
        }
        const std::string output = work_.File("case.out");
        ChildProcess child(argv, {{"KESTROVIA_REGISTRY", registry_.Path()}}, output);
        const auto code = child.WaitExit(std::chrono::seconds(120));
        EXPECT_EQ(code, 0) << testing_support::ReadFile(output);
        Outcome outcome;
        std::istringstream lines(testing_support::ReadFile(output));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("started ", 0) == 0) {
                outcome.started.push_back(line);
            } else {
                outcome.lines.push_back(line);
            }
        }
        const std::vector<std::string> expected =
            with_tool ? std::vector<std::string>{std::string("DllRegisterServer in ") + KESTROVIA_OCX + " succeeded.",
                                                 "register exit 0"}
                      : std::vector<std::string>{"loaded"};
        EXPECT_EQ(outcome.lines, expected);
        return outcome;
    }

    void SetInstallValue(const std::string& bytes) {
        testing_support::WriteInstallDirectory(registry_.Path(), bytes);
    }
    void CreateInstallKey() {
        testing_support::CreateRegistryKey(registry_.Path(), platform::Hive::kCurrentUser,
                                           testing_support::kInstallKey);
    }

    static std::string Started(const std::string& path) { return "started " + path + " argc=1"; }
    using Started_ = std::vector<std::string>;

    testing_support::TempDir registry_;
    testing_support::TempDir work_;
};

TEST_F(ControlLauncherTest, MainProgramAlreadyRunningStartsNothing) {
    const std::string dir = work_.File("install");
    SetInstallValue(dir);
    EXPECT_EQ(Run({dir, "/var/lib/kestrovia"}, {"kestrovia.exe"}).started, Started_());
}

TEST_F(ControlLauncherTest, OnlyAnotherLetterCaseRunningStartsTheProgram) {
    const std::string dir = work_.File("install");
    SetInstallValue(dir);
    EXPECT_EQ(Run({dir}, {"Kestrovia.exe", "kestrovia.ex", "kestrovia.exe.bak"}).started,
              Started_{Started(dir + "/kestrovia.exe")});
}

TEST_F(ControlLauncherTest, KeyMissingStartsNothingEvenWithTheDefaultProgramThere) {
    EXPECT_EQ(Run({"/var/lib/kestrovia"}, {}).started, Started_());
}

TEST_F(ControlLauncherTest, KeyWithoutDefaultValueStartsTheDefaultProgram) {
    CreateInstallKey();
    EXPECT_EQ(Run({"/var/lib/kestrovia", work_.File("unused")}, {}).started, Started_{Started(kDefaultProgram)});
}

TEST_F(ControlLauncherTest, UnreadableValueStartsTheDefaultProgram) {
    testing_support::WriteUnreadableValue(registry_.Path(), platform::Hive::kCurrentUser,
                                          testing_support::kInstallKey, "");
    EXPECT_EQ(Run({"/var/lib/kestrovia"}, {}).started, Started_{Started(kDefaultProgram)});
}

TEST_F(ControlLauncherTest, ValueLongerThanTheBufferStartsTheDefaultProgram) {
    SetInstallValue(std::string(257, 'x'));
    EXPECT_EQ(Run({"/var/lib/kestrovia"}, {}).started, Started_{Started(kDefaultProgram)});
}

TEST_F(ControlLauncherTest, DirectoryWithBlanksIsOnePathWithoutQuotes) {
    const std::string dir = work_.File("Program Files/kestrovia install");
    SetInstallValue(dir);
    EXPECT_EQ(Run({dir}, {}).started, Started_{Started(dir + "/kestrovia.exe")});
}

TEST_F(ControlLauncherTest, TrailingSeparatorGivesTwoSeparatorsStartedUnchanged) {
    const std::string dir = work_.File("install") + "/";
    SetInstallValue(dir);
    EXPECT_EQ(Run({dir}, {}).started, Started_{Started(dir + "/kestrovia.exe")});
}

TEST_F(ControlLauncherTest, ValueOf256BytesWithoutTerminatorGivesItsFirst255) {
    std::string dir = work_.Path();
    while (dir.size() < 255) {
        dir += "/" + std::string(std::min<std::size_t>(100, 255 - dir.size() - 1), 'd');
    }
    ASSERT_EQ(dir.size(), 255u);
    SetInstallValue(dir + "Z");  // 256 bytes, no NUL
    EXPECT_EQ(Run({dir, dir + "Z"}, {}).started, Started_{Started(dir + "/kestrovia.exe")});
}

TEST_F(ControlLauncherTest, ValueEndsAtItsFirstNul) {
    const std::string dir = work_.File("install");
    SetInstallValue(dir + std::string("\0/elsewhere", 11));
    EXPECT_EQ(Run({dir}, {}).started, Started_{Started(dir + "/kestrovia.exe")});
}

TEST_F(ControlLauncherTest, NoProgramAtTheNamedPathStartsNothingAndTheModuleLoads) {
    SetInstallValue(work_.File("empty"));
    EXPECT_EQ(Run({"/var/lib/kestrovia"}, {}).started, Started_());  // "loaded" is checked by Run
}

TEST_F(ControlLauncherTest, RegisteringWithTheToolAlsoRunsTheLaunch) {
    const std::string dir = work_.File("install");
    SetInstallValue(dir);
    EXPECT_EQ(Run({dir}, {}, true).started, Started_{Started(dir + "/kestrovia.exe")});
}

}  // namespace

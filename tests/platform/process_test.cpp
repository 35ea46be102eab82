#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/process_handle.h"
#include "platform/process_snapshot.h"
#include "platform/program_start.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WaitUntil;
namespace fs = std::filesystem;

constexpr std::chrono::seconds kDeadline{20};

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A /proc tree laid out by hand: one folder per process id with its stat and,
// where given, an exe link.
void AddProcess(const TempDir& proc, const std::string& pid, const std::string& stat, const char* exe) {
    fs::create_directories(proc.File(pid));
    if (!stat.empty()) {
        WriteText(proc.File(pid + "/stat"), stat);
    }
    if (exe != nullptr) {
        fs::create_symlink(exe, proc.File(pid + "/exe"));
    }
}

TEST(ProcessSnapshotTest, NamesOrderAndSkippedEntriesOverALaidOutProcTree) {
    TempDir proc;
    AddProcess(proc, "100", "100 (kworker/0:1 (x)) I 2 0 0", nullptr);       // no exe: comm
    AddProcess(proc, "12", "12 (kestrovia.exe) S 1 12 12", "/opt/k/kestrovia.exe (deleted)");
    AddProcess(proc, "3", "3 (paldrimex.e) S 1 3 3", "/opt/a dir/paldrimex.exe");
    AddProcess(proc, "7", "7 (kestrovia.exe) Z 1 7 7", "/opt/k/kestrovia.exe");  // ended, not reaped
    AddProcess(proc, "50", "", "/opt/k/gone.exe");                               // ended while listed
    AddProcess(proc, "2x", "2 (x) S", "/x");
    fs::create_directories(proc.File("sys"));
    fs::create_symlink("3", proc.File("self"));

    platform::ProcessSnapshot snapshot = platform::ProcessSnapshot::Take(proc.Path());
    ASSERT_TRUE(snapshot.IsOpen());
    struct Expected {
        std::uint32_t pid;
        const char* name;
    };
    const Expected expected[] = {{3, "paldrimex.exe"}, {12, "kestrovia.exe"}, {100, "kworker/0:1 (x)"}};
    platform::ProcessEntry entry;
    bool more = snapshot.First(&entry);
    for (const Expected& e : expected) {
        ASSERT_TRUE(more) << e.pid;
        EXPECT_EQ(entry.process_id, e.pid);
        EXPECT_EQ(entry.exe_file, e.name);
        more = snapshot.Next(&entry);
    }
    EXPECT_FALSE(more);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_NO_MORE_FILES);
    // First starts the walk over.
    ASSERT_TRUE(snapshot.First(&entry));
    EXPECT_EQ(entry.process_id, 3u);

    snapshot.Close();
    EXPECT_FALSE(snapshot.First(&entry));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_HANDLE);

    platform::ProcessSnapshot missing = platform::ProcessSnapshot::Take(proc.File("nothing"));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
}

TEST(ProcessSnapshotTest, TheLiveListHoldsThisProcessUnderItsFileNameInIdOrder) {
    platform::ProcessSnapshot snapshot = platform::ProcessSnapshot::Take();
    ASSERT_TRUE(snapshot.IsOpen());
    const auto& entries = snapshot.Entries();
    ASSERT_FALSE(entries.empty());
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_LT(entries[i - 1].process_id, entries[i].process_id);
    }
    const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
    bool found = false;
    for (const auto& e : entries) {
        found = found || (e.process_id == static_cast<std::uint32_t>(::getpid()) && e.exe_file == self);
    }
    EXPECT_TRUE(found) << self;
}

// Waits for a process of that file name to show in the snapshot (or, with
// `present` false, to be gone from it) and gives its id.
std::optional<std::uint32_t> FindByName(const std::string& name, bool present = true) {
    std::optional<std::uint32_t> pid;
    WaitUntil(
        [&] {
            pid.reset();
            const platform::ProcessSnapshot snapshot = platform::ProcessSnapshot::Take();
            for (const auto& e : snapshot.Entries()) {
                if (e.exe_file == name) {
                    pid = e.process_id;
                    break;
                }
            }
            return pid.has_value() == present;
        },
        kDeadline);
    return pid;
}

std::string Link(const std::string& path) {
    std::error_code ec;
    return fs::read_symlink(path, ec).string();
}

TEST(StartProgramTest, StartsTheFullPathDetachedWithoutArgumentsOnDevNullAndEndsItByKill) {
    TempDir dir;
    fs::create_directories(dir.File("dir with blanks"));
    // A name no other test uses, so the search by name finds only this program.
    const std::string name = "probe-" + std::to_string(::getpid()) + ".exe";
    const std::string path = dir.File("dir with blanks/" + name);
    fs::copy_file(KESTROVIA_PLATFORM_PROBE, path);
    // Open without close-on-exec: the started program must not get it.
    const int leaked = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(leaked, 0);

    ASSERT_TRUE(platform::StartProgram(path));
    ::close(leaked);
    const std::optional<std::uint32_t> pid = FindByName(name);
    ASSERT_TRUE(pid.has_value());
    const std::string proc = "/proc/" + std::to_string(*pid);

    EXPECT_EQ(ReadFile(proc + "/cmdline"), path + std::string(1, '\0'));
    EXPECT_EQ(::getsid(static_cast<pid_t>(*pid)), static_cast<pid_t>(*pid));
    // The program's own start-up may hold a file open for a moment (the
    // sanitizer runtime reads its memory map): wait for it to settle. An
    // inherited descriptor would stay, and fail the wait.
    std::map<std::string, std::string> fds;
    WaitUntil(
        [&] {
            fds.clear();
            std::error_code ec;
            for (const auto& item : fs::directory_iterator(proc + "/fd", ec)) {
                fds[item.path().filename().string()] = Link(item.path().string());
            }
            return fds.size() == 3;
        },
        kDeadline);
    EXPECT_EQ(fds, (std::map<std::string, std::string>{{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}}));
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(Link(proc + "/cwd"), cwd);

    platform::ProcessHandle handle = platform::OpenProcess(platform::PROCESS_TERMINATE, *pid);
    ASSERT_TRUE(handle.IsOpen());
    ASSERT_TRUE(platform::TerminateProcess(handle, 0));
    EXPECT_TRUE(platform::CloseHandle(handle));
    // Ended but not yet reaped by us, its parent: no longer listed.
    EXPECT_FALSE(FindByName(name, false).has_value());
}

TEST(StartProgramTest, FailuresGiveTheWindowsErrorNumbers) {
    TempDir dir;
    WriteText(dir.File("text.exe"), "not a program\n");
    WriteText(dir.File("garbage.exe"), std::string("\x7f" "ELF garbage", 12));
    fs::permissions(dir.File("garbage.exe"), fs::perms::owner_all);
    fs::create_directories(dir.File("folder.exe"));
    struct Case {
        std::string path;
        std::uint32_t error;
    };
    const Case cases[] = {
        {"", platform::ERROR_FILE_NOT_FOUND},
        {dir.File("missing.exe"), platform::ERROR_FILE_NOT_FOUND},
        {dir.File("text.exe/kestrovia.exe"), platform::ERROR_PATH_NOT_FOUND},
        {dir.File("folder.exe"), platform::ERROR_ACCESS_DENIED},
        {dir.File("garbage.exe"), platform::ERROR_BAD_FORMAT},
    };
    for (const Case& c : cases) {
        platform::SetLastError(0);
        EXPECT_FALSE(platform::StartProgram(c.path)) << c.path;
        EXPECT_EQ(platform::GetLastError(), c.error) << c.path;
    }
    // Without the execute bit, as a user other than root sees it.
    if (::geteuid() != 0) {
        EXPECT_FALSE(platform::StartProgram(dir.File("text.exe")));
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
    }
}

TEST(ProcessHandleTest, TerminateIsSigkillAndRefusesWithoutTheRightOrAHandle) {
    testing_support::ChildProcess child({KESTROVIA_PLATFORM_PROBE});
    const auto pid = static_cast<std::uint32_t>(child.Pid());

    platform::ProcessHandle query_only = platform::OpenProcess(0, pid);
    ASSERT_TRUE(query_only.IsOpen());
    EXPECT_FALSE(platform::TerminateProcess(query_only, 0));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
    EXPECT_TRUE(child.Running());

    platform::ProcessHandle handle = platform::OpenProcess(platform::PROCESS_TERMINATE, pid);
    ASSERT_TRUE(platform::TerminateProcess(handle, 0));
    EXPECT_EQ(child.WaitExit(kDeadline), 128 + SIGKILL);

    EXPECT_TRUE(platform::CloseHandle(handle));
    EXPECT_FALSE(platform::CloseHandle(handle));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_HANDLE);
    EXPECT_FALSE(platform::TerminateProcess(handle, 0));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_HANDLE);

    for (std::uint32_t bad : {0u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        platform::SetLastError(0);
        EXPECT_FALSE(platform::OpenProcess(platform::PROCESS_TERMINATE, bad).IsOpen()) << bad;
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER) << bad;
    }
}

}  // namespace

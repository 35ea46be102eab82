#include "platform/error_codes.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::TempDir;
namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(MoveFileExTest, MovesReplacesOrRefusesAndLeavesBothFilesAsTheyWereOnRefusal) {
    constexpr std::uint32_t kReplace = platform::MOVEFILE_REPLACE_EXISTING | platform::MOVEFILE_COPY_ALLOWED;
    struct Case {
        const char* what;
        bool source;
        const char* target;  // "file", "folder", "none", "no folder"
        std::uint32_t flags;
        std::uint32_t error;  // 0: the move succeeds
    };
    const Case cases[] = {
        {"replace an existing file", true, "file", kReplace, 0},
        {"to a new name with replace", true, "none", kReplace, 0},
        {"to a new name without replace", true, "none", 0, 0},
        {"existing target without replace", true, "file", platform::MOVEFILE_COPY_ALLOWED,
         platform::ERROR_ALREADY_EXISTS},
        {"a folder in the target's place", true, "folder", kReplace, platform::ERROR_ACCESS_DENIED},
        {"no source", false, "file", kReplace, platform::ERROR_FILE_NOT_FOUND},
        {"the target's folder missing", true, "no folder", kReplace, platform::ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string source = dir.File("tmpupdate.xml");
        std::string target = dir.File("paldrimex.xml");
        if (c.source) {
            WriteText(source, "new manifest");
        }
        if (std::string(c.target) == "file") {
            WriteText(target, "old manifest");
        } else if (std::string(c.target) == "folder") {
            fs::create_directories(target + "/inside");
        } else if (std::string(c.target) == "no folder") {
            target = dir.File("missing/paldrimex.xml");
        }
        platform::SetLastError(0);
        const bool moved = platform::MoveFileEx(source, target, c.flags);
        EXPECT_EQ(moved, c.error == 0) << c.what;
        if (c.error == 0) {
            EXPECT_EQ(ReadFile(target), "new manifest") << c.what;
            EXPECT_FALSE(PathExists(source)) << c.what;
        } else {
            EXPECT_EQ(platform::GetLastError(), c.error) << c.what;
            if (c.source) {
                EXPECT_EQ(ReadFile(source), "new manifest") << c.what;
            }
            if (std::string(c.target) == "file") {
                EXPECT_EQ(ReadFile(target), "old manifest") << c.what;
            }
            if (std::string(c.target) == "folder") {
                EXPECT_TRUE(PathExists(target + "/inside")) << c.what;
            }
        }
    }
}

TEST(MoveFileExTest, AcrossFileSystemsOnlyWithCopyAllowedAndThenWithTheModeKept) {
    char shm_pattern[] = "/dev/shm/kestrovia-XXXXXX";
    if (::mkdtemp(shm_pattern) == nullptr) {
        GTEST_SKIP() << "no /dev/shm here";
    }
    const std::string other = shm_pattern;
    TempDir dir;
    struct stat a {}, b {};
    ::stat(other.c_str(), &a);
    ::stat(dir.Path().c_str(), &b);
    if (a.st_dev == b.st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
    }
    const std::string source = other + "/kestrovia.exe";
    const std::string target = dir.File("kestrovia.exe");
    WriteText(source, std::string(200000, 'x'));
    ::chmod(source.c_str(), 0751);
    WriteText(target, "old");

    EXPECT_FALSE(platform::MoveFileEx(source, target, platform::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_NOT_SAME_DEVICE);
    EXPECT_EQ(ReadFile(target), "old");

    EXPECT_TRUE(platform::MoveFileEx(source, target,
                                     platform::MOVEFILE_REPLACE_EXISTING | platform::MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(ReadFile(target), std::string(200000, 'x'));
    EXPECT_FALSE(PathExists(source));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    // No temporary file is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
    fs::remove_all(other);
}

TEST(GetCurrentDirectoryTest, TheFullPathOfTheWorkingDirectoryOrNotFoundOnceItIsGone) {
    const fs::path before = fs::current_path();
    {
        TempDir dir;
        fs::create_directories(dir.File("dir with blanks"));
        ASSERT_EQ(::chdir(dir.File("dir with blanks").c_str()), 0);
        std::string path;
        EXPECT_TRUE(platform::GetCurrentDirectory(&path));
        EXPECT_EQ(path, fs::canonical(dir.File("dir with blanks")).string());
        fs::remove(dir.File("dir with blanks"));
        EXPECT_FALSE(platform::GetCurrentDirectory(&path));
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
    }
    fs::current_path(before);
}

}  // namespace

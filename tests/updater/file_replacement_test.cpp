#include "updater/on_time.h"

#include "platform/message_box.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::TempDir;

const std::string kCloseBrowsersToUpdate = "应用程序检测到新版本，请关闭所有浏览器后点击确定按钮继续更新。";
const std::string kCloseBrowsersToContinue = "请关闭所有浏览器后点击确定按钮继续更新。";

class RecordingMessageBox : public platform::IMessageBox {
public:
    int Show(const std::string& text, const std::string& caption, std::uint32_t type) override {
        boxes.push_back(caption + ": " + text);
        types.push_back(type);
        return platform::IDOK;
    }
    std::vector<std::string> boxes;
    std::vector<std::uint32_t> types;
};

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Manifest(const std::string& files) {
    // No server answers on this port: the downloads that the comparison
    // starts never deliver, and the test delivers by hand.
    return "<AutoUpdater><Updater><Url>127.0.0.1</Url><Location>/files</Location></Updater><Files>" + files +
           "</Files></AutoUpdater>";
}

std::vector<std::string> DirectoryNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// OnFileDownloaded on the comparison's pending files, in a working directory
// of its own, with the deliveries made by hand and a recorder for the boxes.
class FileReplacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
        previous_box_ = platform::SetMessageBox(&boxes_);
        WriteFile("paldrimex.xml", local_);
    }
    void TearDown() override { platform::SetMessageBox(previous_box_); }

    // Compares `fetched` with the local manifest; the downloads it starts
    // never run.
    void Compare(const std::string& fetched) {
        WriteFile("tmpupdate.xml", fetched);
        ASSERT_EQ(on_time_->CheckUpdate(), 0);
    }

    void Deliver(const std::string& name, const std::string& bytes) {
        std::string copy = bytes;
        on_time_->OnFileDownloaded("/files/" + name, copy.data(), static_cast<int>(copy.size()));
    }

    TempDir dir_;
    const std::string local_ = Manifest("<File Name=\"a.dat\" Ver=\"1\"/><File Name=\"kestrovia.exe\" Ver=\"1\"/>");
    RecordingMessageBox boxes_;
    platform::IMessageBox* previous_box_ = nullptr;
    boost::asio::io_context io_;
    std::unique_ptr<updater::COnTime> on_time_ = [this] {
        updater::COnTime::Settings settings;
        settings.host = "no-such-host.invalid";  // the first check does nothing
        settings.service = "9";
        return std::make_unique<updater::COnTime>(io_, settings);
    }();
};

TEST_F(FileReplacementTest, TwoPendingAreCommittedOnlyAfterTheSecondWhicheverComesFirst) {
    const std::string fetched =
        Manifest("<File Name=\"a.dat\" Ver=\"2\"/><File Name=\"b.dat\" Ver=\"1\" Type=\"1\"/>"
                 "<File Name=\"kestrovia.exe\" Ver=\"1\"/>");
    Compare(fetched);
    ASSERT_EQ(on_time_->PendingFiles().size(), 2u);
    testing::internal::CaptureStdout();

    Deliver("b.dat", "new b");
    EXPECT_EQ(ReadFile("b.dat"), "new b");
    EXPECT_EQ(boxes_.boxes, std::vector<std::string>{"Veltrasa: " + kCloseBrowsersToUpdate}) << "Type 1 asks first";
    EXPECT_EQ(boxes_.types, std::vector<std::uint32_t>{platform::MB_OK});
    EXPECT_EQ(ReadFile("paldrimex.xml"), local_) << "not committed after the first";
    EXPECT_EQ(ReadFile("tmpupdate.xml"), fetched);

    Deliver("b.dat", "again");  // no longer pending: ignored
    EXPECT_EQ(ReadFile("b.dat"), "new b");

    WriteFile("a.dat", "old a");
    chmod("a.dat", 0640);
    Deliver("a.dat", std::string("new\0a", 5));
    EXPECT_EQ(ReadFile("a.dat"), std::string("new\0a", 5));
    struct stat st {};
    ASSERT_EQ(stat("a.dat", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file keeps its mode";
    EXPECT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(ReadFile("paldrimex.xml"), fetched) << "committed after the second";
    EXPECT_FALSE(PathExists("tmpupdate.xml"));
    EXPECT_TRUE(on_time_->PendingFiles().empty());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("extension = \".dat\"\n"), std::string::npos) << out;
    EXPECT_EQ(DirectoryNames(dir_.Path()), (std::vector<std::string>{"a.dat", "b.dat", "paldrimex.xml"}))
        << "no temporary file is left";
}

// Were a name not split at both separators, its write would succeed: the
// folders that it and its temporary file would land in exist, and "../"
// leads to a folder of the test's own.
TEST_F(FileReplacementTest, ANameWithASeparatorIsNeverWritten) {
    ASSERT_EQ(mkdir("install", 0755), 0);
    ASSERT_EQ(chdir("install"), 0);
    WriteFile("paldrimex.xml", local_);
    for (const char* folder : {"sub", ".sub", "..."}) {
        ASSERT_EQ(mkdir(folder, 0755), 0) << folder;
    }
    Compare(Manifest("<File Name=\"sub/x.dat\" Ver=\"1\"/><File Name=\"../y.dat\" Ver=\"1\"/>"
                     "<File Name=\"..\\z.dat\" Ver=\"1\" Type=\"1\"/>"));
    ASSERT_EQ(on_time_->PendingFiles().size(), 3u);
    testing::internal::CaptureStdout();
    Deliver("sub/x.dat", "x");
    Deliver("../y.dat", "y");
    Deliver("..\\z.dat", "z");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("extension = "), std::string::npos) << out;
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_EQ(DirectoryNames("."), (std::vector<std::string>{"...", ".sub", "paldrimex.xml", "sub", "tmpupdate.xml"}));
    for (const char* folder : {"sub", ".sub", "..."}) {
        EXPECT_EQ(DirectoryNames(folder), std::vector<std::string>{}) << folder;
    }
    EXPECT_EQ(DirectoryNames(dir_.Path()), (std::vector<std::string>{"install", "paldrimex.xml"})) << "no y.dat";
    EXPECT_EQ(on_time_->PendingFiles().size(), 3u);
    EXPECT_EQ(ReadFile("paldrimex.xml"), local_);
}

// The new file takes the permission bits of the regular file that it
// replaces, never a setuid, setgid or sticky bit, and nothing through a
// link, which could point at any program.
TEST_F(FileReplacementTest, TheNewFileTakesOnlyThePermissionBitsOfARegularFile) {
    TempDir elsewhere;
    const std::string program = elsewhere.File("setuid-program");
    WriteFile(program, "program");
    ASSERT_EQ(chmod(program.c_str(), 04755), 0);
    struct Row {
        std::string name;
        mode_t installed;     // of a regular file; 0 for a link to the program
        mode_t replacement;
    };
    const std::vector<Row> rows = {
        {"setuid.dat", 04755, 0755},
        {"setgid.dat", 02750, 0750},
        {"sticky.dat", 01640, 0640},
        {"link.dat", 0, 0644},
    };
    std::string files;
    for (const Row& row : rows) {
        if (row.installed == 0) {
            ASSERT_EQ(symlink(program.c_str(), row.name.c_str()), 0);
        } else {
            WriteFile(row.name, "old");
            ASSERT_EQ(chmod(row.name.c_str(), row.installed), 0) << row.name;
        }
        files += "<File Name=\"" + row.name + "\" Ver=\"1\"/>";
    }
    Compare(Manifest(files));
    testing::internal::CaptureStdout();
    for (const Row& row : rows) {
        Deliver(row.name, "new");
    }
    testing::internal::GetCapturedStdout();
    for (const Row& row : rows) {
        struct stat st {};
        ASSERT_EQ(lstat(row.name.c_str(), &st), 0) << row.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << row.name;
        EXPECT_EQ(st.st_mode & 07777, row.replacement) << row.name << ": " << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(ReadFile(row.name), "new") << row.name;
    }
    struct stat st {};
    ASSERT_EQ(stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u) << "the program behind the link is left alone";
    EXPECT_EQ(ReadFile(program), "program");
}

TEST_F(FileReplacementTest, AFailingWriteIsTriedFiftyTimesAndStaysPending) {
    // A directory in the file's place makes every attempt fail.
    ASSERT_EQ(mkdir("a.dat", 0755), 0);
    ASSERT_EQ(mkdir("a.dat/inside", 0755), 0);
    Compare(Manifest("<File Name=\"a.dat\" Ver=\"2\"/>"));
    testing::internal::CaptureStdout();
    Deliver("a.dat", "new a");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(boxes_.boxes, std::vector<std::string>(50, "Veltrasa: " + kCloseBrowsersToContinue));
    EXPECT_EQ(on_time_->PendingFiles().count("a.dat"), 1u);
    EXPECT_TRUE(PathExists("a.dat/inside"));
    EXPECT_EQ(ReadFile("paldrimex.xml"), local_);
    EXPECT_EQ(DirectoryNames(dir_.Path()), (std::vector<std::string>{"a.dat", "paldrimex.xml", "tmpupdate.xml"}))
        << "no temporary file is left";
}

// Without a valid signature a program file leads to nothing: no box, no
// process ended, no write, and it stays pending. (Accepted signatures are
// covered by the runs of the real program, which have a trust store.)
TEST_F(FileReplacementTest, AProgramFileWithoutAValidSignatureIsNotWritten) {
    WriteFile("kestrovia.exe", "installed");
    Compare(Manifest("<File Name=\"kestrovia.exe\" Ver=\"2\" Type=\"1\"/><File Name=\"tool.EXE\" Ver=\"1\"/>"));
    testing::internal::CaptureStdout();
    Deliver("kestrovia.exe", "MZ unsigned");
    Deliver("tool.EXE", "MZ unsigned");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile("kestrovia.exe"), "installed");
    EXPECT_FALSE(PathExists("tool.EXE")) << "capitals are a program file too";
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_EQ(on_time_->PendingFiles().size(), 2u);
    EXPECT_NE(out.find("signature refused: kestrovia.exe: "), std::string::npos) << out;
    EXPECT_EQ(out.find("extension = "), std::string::npos) << out;
    EXPECT_EQ(ReadFile("paldrimex.xml"), local_);
}

}  // namespace

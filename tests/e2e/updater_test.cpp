// Runs the real paldrimex in a private network where nginx on port 80 is both
// the update host and the file server, with the installation directory of
// the test as its working directory, and watches what it does from outside:
// the installed files, the manifests, nginx's access log, its console lines
// and its message boxes (without a terminal each box is one line on standard
// error, which is what the test records).
#include "support/child_process.h"
#include "support/nginx_server.h"
#include "support/private_network.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::NginxServer;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WaitUntil;

constexpr char kUpdateHost[] = "update.kestrovia.test";
constexpr char kFileHost[] = "files.kestrovia.test";
constexpr char kManifestPath[] = "/p2pupdate/ostu/paldrimex.xml";
constexpr char kLocation[] = "/p2pupdate/files";

const std::string kCloseBrowsersToUpdate = "应用程序检测到新版本，请关闭所有浏览器后点击确定按钮继续更新。";
const std::string kCloseBrowsersToContinue = "请关闭所有浏览器后点击确定按钮继续更新。";

void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.flush()) << path;
}

std::string Bytes(std::size_t length, unsigned seed) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i * 13 + seed) & 0xFF);
    }
    return bytes;
}

struct Entry {
    std::string name;
    std::string ver;
    std::string type = "";  // "" for none
};

std::string Manifest(const std::vector<Entry>& entries) {
    std::string files;
    for (const Entry& e : entries) {
        files += "    <File Name=\"" + e.name + "\" Ver=\"" + e.ver + "\"" +
                 (e.type.empty() ? "" : " Type=\"" + e.type + "\"") + "/>\n";
    }
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<AutoUpdater>\n  <Updater>\n    <Url>") + kFileHost +
           "</Url>\n    <Location>" + kLocation + "</Location>\n  </Updater>\n  <Files>\n" + files +
           "  </Files>\n</AutoUpdater>\n";
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class UpdaterRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto hosts = testing_support::DefaultTestHosts();
        hosts.emplace_back(testing_support::kTestHostAddress, kUpdateHost);
        hosts.emplace_back(testing_support::kTestHostAddress, kFileHost);
        const auto network = testing_support::EnterPrivateNetwork(hosts);
        if (!network.ok) {
            GTEST_SKIP() << "no private network: " << network.why;
        }
        ASSERT_EQ(chdir(install_.Path().c_str()), 0) << "the updater inherits its working directory";
    }

    void StartNginx(const std::string& directives = "") {
        nginx_ = std::make_unique<NginxServer>(www_.Path(), 80, directives);
        ASSERT_TRUE(nginx_->WaitReady(10s));
    }

    void ServeManifest(const std::string& manifest) { WriteFile(www_.Path() + kManifestPath, manifest); }
    void ServeFile(const std::string& name, const std::string& bytes) {
        WriteFile(www_.Path() + kLocation + "/" + name, bytes);
    }
    std::string Installed(const std::string& name) const { return install_.File(name); }

    void StartUpdater() {
        // A session of its own: no terminal, so message boxes go to stderr.
        updater_ = std::make_unique<ChildProcess>(std::vector<std::string>{"setsid", PALDRIMEX_BINARY},
                                                  std::map<std::string, std::string>{}, output_path_);
    }
    // Stops this run and starts the next, whose first check is the next
    // check of the installation.
    void RestartUpdater() {
        updater_.reset();
        output_before_ += ReadFile(output_path_);
        std::remove(output_path_.c_str());
        StartUpdater();
    }

    std::vector<std::string> Output() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(output_path_));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    bool WaitForLine(const std::string& line, std::size_t times = 1, std::chrono::milliseconds timeout = 20s) {
        const bool seen = WaitUntil([&] { return Count(Output(), line) >= times; }, timeout);
        if (!seen) {
            ADD_FAILURE() << "no \"" << line << "\" in\n" << ReadFile(output_path_);
        }
        return seen;
    }
    // Access log entries for one path with one status.
    std::size_t Requests(const std::string& path, int status) const {
        std::size_t n = 0;
        for (const std::string& entry : nginx_->AccessLog()) {
            if (entry.rfind("GET " + path + " HTTP/1.1 \"-\" " + std::to_string(status) + " ", 0) == 0) {
                ++n;
            }
        }
        return n;
    }
    std::string FilePath(const std::string& name) const { return std::string(kLocation) + "/" + name; }

    TempDir install_;
    TempDir www_;
    TempDir out_;
    std::string output_path_ = out_.File("paldrimex.out");
    std::string output_before_;
    std::unique_ptr<NginxServer> nginx_;
    std::unique_ptr<ChildProcess> updater_;
};

TEST_F(UpdaterRunTest, DataFileOfType1AsksFirstThenIsReplacedAndTheManifestCommitted) {
    StartNginx();
    WriteFile(Installed("paldrimex.xml"), Manifest({{"notes.dat", "1.0"}}));
    WriteFile(Installed("notes.dat"), "old notes");
    const std::string manifest = Manifest({{"notes.dat", "1.0.1", "1"}});
    ServeManifest(manifest);
    ServeFile("notes.dat", Bytes(100000, 1));
    StartUpdater();

    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Installed("paldrimex.xml")) == manifest; }, 20s))
        << ReadFile(output_path_);
    EXPECT_EQ(ReadFile(Installed("notes.dat")), Bytes(100000, 1));
    EXPECT_FALSE(PathExists(Installed("tmpupdate.xml")));
    const auto lines = Output();
    EXPECT_EQ(Count(lines, "Veltrasa: " + kCloseBrowsersToUpdate), 1u) << ReadFile(output_path_);
    EXPECT_EQ(Count(lines, std::string("update address: ") + kFileHost), 1u);
    EXPECT_EQ(Count(lines, std::string("Location: ") + kLocation), 1u);
    EXPECT_EQ(Count(lines, "extension = \".dat\""), 1u);
    EXPECT_EQ(Requests(kManifestPath, 200), 1u);
    EXPECT_EQ(Requests(FilePath("notes.dat"), 200), 1u);
}

TEST_F(UpdaterRunTest, NothingPendingWhenVersionsAreNotNewerAsByteStrings) {
    StartNginx();
    const std::string local = Manifest({{"a.dat", "1.9"}, {"b.dat", "2.0"}, {"only-here.dat", "1"}});
    WriteFile(Installed("paldrimex.xml"), local);
    WriteFile(Installed("a.dat"), "installed a");
    ServeManifest(Manifest({{"a.dat", "1.10"}, {"b.dat", "2.0"}}));
    ServeFile("a.dat", "served a");
    StartUpdater();

    ASSERT_TRUE(WaitForLine(std::string("Location: ") + kLocation));
    ASSERT_TRUE(WaitUntil([&] { return !PathExists(Installed("tmpupdate.xml")); }, 5s)) << "deleted: nothing pending";
    EXPECT_EQ(ReadFile(Installed("paldrimex.xml")), local);
    EXPECT_EQ(ReadFile(Installed("a.dat")), "installed a");
    EXPECT_FALSE(WaitUntil([&] { return nginx_->AccessLog().size() > 1; }, 1s)) << "only the manifest was fetched";
}

TEST_F(UpdaterRunTest, WithoutALocalManifestNothingIsDownloaded) {
    StartNginx();
    const std::string manifest = Manifest({{"a.dat", "1"}});
    ServeManifest(manifest);
    ServeFile("a.dat", "served a");
    StartUpdater();

    ASSERT_TRUE(WaitForLine(std::string("Location: ") + kLocation));
    EXPECT_EQ(ReadFile(Installed("tmpupdate.xml")), manifest) << "the fetched manifest stays";
    EXPECT_FALSE(WaitUntil([&] { return nginx_->AccessLog().size() > 1; }, 1s)) << "only the manifest was fetched";
    EXPECT_FALSE(PathExists(Installed("a.dat")));
    EXPECT_FALSE(PathExists(Installed("paldrimex.xml")));
}

TEST_F(UpdaterRunTest, ANameWithASlashIsDownloadedOnEveryCheckButNeverWritten) {
    StartNginx();
    const std::string local = Manifest({});
    WriteFile(Installed("paldrimex.xml"), local);
    ServeManifest(Manifest({{"a.dat", "1"}, {"sub/b.dat", "1"}}));
    ServeFile("a.dat", "served a");
    ServeFile("sub/b.dat", "served b");
    StartUpdater();

    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Installed("a.dat")) == "served a"; }, 20s)) << ReadFile(output_path_);
    ASSERT_TRUE(WaitUntil([&] { return Requests(FilePath("sub/b.dat"), 200) == 1; }, 10s));
    RestartUpdater();
    ASSERT_TRUE(WaitUntil([&] { return Requests(FilePath("sub/b.dat"), 200) == 2; }, 20s))
        << "downloaded again by the next check";
    ASSERT_TRUE(WaitUntil([&] { return Requests(FilePath("a.dat"), 200) == 2; }, 10s))
        << "and so is every file of the uncommitted manifest";
    EXPECT_FALSE(PathExists(Installed("b.dat")));
    EXPECT_FALSE(PathExists(Installed("sub")));
    EXPECT_EQ(ReadFile(Installed("paldrimex.xml")), local) << "never committed";
}

TEST_F(UpdaterRunTest, TwoPendingFilesAreCommittedOnlyAfterBothAreWritten) {
    // The large file comes slowly, so the small one is written well before it.
    StartNginx("limit_rate 1m;");
    WriteFile(Installed("paldrimex.xml"), Manifest({{"small.dat", "1"}, {"large.dat", "1"}}));
    const std::string manifest = Manifest({{"small.dat", "2"}, {"large.dat", "2"}});
    ServeManifest(manifest);
    ServeFile("small.dat", "small");
    ServeFile("large.dat", Bytes(3 << 20, 2));
    StartUpdater();

    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Installed("small.dat")) == "small"; }, 20s)) << ReadFile(output_path_);
    EXPECT_NE(ReadFile(Installed("paldrimex.xml")), manifest) << "not committed after the first";
    EXPECT_EQ(ReadFile(Installed("tmpupdate.xml")), manifest);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Installed("paldrimex.xml")) == manifest; }, 20s));
    EXPECT_EQ(ReadFile(Installed("large.dat")), Bytes(3 << 20, 2));
}

TEST_F(UpdaterRunTest, AFileThatCannotBeWrittenIsTriedFiftyTimesAndStaysPending) {
    StartNginx();
    const std::string local = Manifest({{"a.dat", "1"}});
    WriteFile(Installed("paldrimex.xml"), local);
    ASSERT_EQ(mkdir(Installed("a.dat").c_str(), 0755), 0) << "a directory in the file's place";
    ServeManifest(Manifest({{"a.dat", "2"}}));
    ServeFile("a.dat", "served a");
    StartUpdater();

    ASSERT_TRUE(WaitForLine("Veltrasa: " + kCloseBrowsersToContinue, 50));
    EXPECT_FALSE(WaitUntil([&] { return Count(Output(), "Veltrasa: " + kCloseBrowsersToContinue) > 50; }, 500ms));
    struct stat st {};
    ASSERT_EQ(stat(Installed("a.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(ReadFile(Installed("paldrimex.xml")), local);
    EXPECT_TRUE(PathExists(Installed("tmpupdate.xml")));
}

}  // namespace

// Runs the real paldrimex in a private network where nginx on port 80 is both
// the update host and the file server, with the installation directory of
// the test as its working directory, and watches what it does from outside:
// the installed files, the manifests, nginx's access log, its console lines
// and its message boxes (without a terminal each box is one line on standard
// error, which is what the test records).
#include "platform/code_signing_settings.h"
#include "platform/process_snapshot.h"
#include "support/child_process.h"
#include "support/code_signing_fixture.h"
#include "support/fake_http_server.h"
#include "support/nginx_server.h"
#include "support/private_network.h"
#include "support/registry_setup.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::CodeSigningFixture;
using testing_support::FakeHttpServer;
using Signer = CodeSigningFixture::Signer;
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

std::string Manifest(const std::vector<Entry>& entries, const std::string& location = kLocation) {
    std::string files;
    for (const Entry& e : entries) {
        files += "    <File Name=\"" + e.name + "\" Ver=\"" + e.ver + "\"" +
                 (e.type.empty() ? "" : " Type=\"" + e.type + "\"") + "/>\n";
    }
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<AutoUpdater>\n  <Updater>\n    <Url>") + kFileHost +
           "</Url>\n    <Location>" + location + "</Location>\n  </Updater>\n  <Files>\n" + files +
           "  </Files>\n</AutoUpdater>\n";
}

// The processes whose executable file name is `name`, in process-id order.
std::vector<pid_t> ProcessesNamed(const std::string& name) {
    std::vector<pid_t> pids;
    const platform::ProcessSnapshot snapshot = platform::ProcessSnapshot::Take();
    for (const platform::ProcessEntry& entry : snapshot.Entries()) {
        if (entry.exe_file == name) {
            pids.push_back(static_cast<pid_t>(entry.process_id));
        }
    }
    return pids;
}

std::string ExeLink(pid_t pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

// The immutable attribute: not even root may replace or rename over the file.
bool SetImmutable(const std::string& path, bool on) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

// The signature length in a signed file's trailer, replaced.
std::string WithSignatureLength(std::string file, std::uint32_t length) {
    const std::size_t at = file.size() - 28 - 4;
    for (int i = 0; i < 4; ++i) {
        file[at + static_cast<std::size_t>(i)] = static_cast<char>(length >> (24 - 8 * i) & 0xFF);
    }
    return file;
}

std::uint32_t SignatureLength(const std::string& file) {
    const std::size_t at = file.size() - 28 - 4;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        length = length << 8 | static_cast<unsigned char>(file[at + static_cast<std::size_t>(i)]);
    }
    return length;
}

bool Listens(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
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

    void TearDown() override {
        // Programs that the updater started live in sessions of their own.
        for (const char* name : {"kestrovia.exe", "helper.exe", "paldrimex.exe"}) {
            for (pid_t pid : ProcessesNamed(name)) {
                if (ExeLink(pid).rfind(install_.Path() + "/", 0) == 0) {
                    kill(pid, SIGKILL);
                }
            }
        }
        for (const std::string& path : immutable_) {
            SetImmutable(path, false);
        }
    }

    // The test CA becomes the trust store that the program was built with,
    // on a file system of this test's mount namespace alone.
    void InstallTrustStore() {
        const std::filesystem::path store = platform::CodeSigningTrustStore;
        const std::filesystem::path dir = store.parent_path();
        ASSERT_TRUE(dir.has_parent_path() && dir != "/" && dir != "/etc" && dir != "/tmp")
            << "the trust store " << store << " needs a folder of its own for the test";
        std::filesystem::create_directories(dir);
        ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755"), 0) << dir;
        std::filesystem::copy_file(Signing().TrustStore(), store);
    }
    // Certificates are made by the first test step that needs them.
    const CodeSigningFixture& Signing() {
        if (!signing_) {
            signing_ = std::make_unique<CodeSigningFixture>(certificates_.Path());
        }
        return *signing_;
    }
    std::string Signed(const std::string& bytes, Signer signer = Signer::kAccepted) {
        return Signing().Signed(bytes, signer);
    }

    void StartNginx(const std::string& directives = "") {
        nginx_ = std::make_unique<NginxServer>(www_.Path(), 80, directives);
        ASSERT_TRUE(nginx_->WaitReady(10s));
    }

    // Replaced at a stroke, so that a running updater never fetches half of it.
    void ServeManifest(const std::string& manifest) {
        const std::string path = www_.Path() + kManifestPath;
        WriteFile(path + ".new", manifest);
        std::filesystem::rename(path + ".new", path);
    }
    void ServeFile(const std::string& name, const std::string& bytes) {
        WriteFile(www_.Path() + kLocation + "/" + name, bytes);
    }
    std::string Installed(const std::string& name) const { return install_.File(name); }

    void StartUpdater(const std::string& binary = PALDRIMEX_BINARY, const std::string& output = "") {
        // A session of its own: no terminal, so message boxes go to stderr.
        updater_ = std::make_unique<ChildProcess>(std::vector<std::string>{"setsid", binary},
                                                  std::map<std::string, std::string>{},
                                                  output.empty() ? output_path_ : output);
    }
    // How the updater fares, for a failure message.
    std::string UpdaterState() {
        if (updater_->Running()) {
            return "the updater runs";
        }
        return "the updater ended with " + std::to_string(updater_->WaitExit(0ms).value_or(-1));
    }
    // An installed program that runs, as its own process.
    std::unique_ptr<ChildProcess> StartInstalled(const std::string& name) {
        chmod(Installed(name).c_str(), 0755);
        return std::make_unique<ChildProcess>(std::vector<std::string>{Installed(name)});
    }
    std::string Idle() const { return ReadFile(IDLE_PROGRAM); }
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
    TempDir certificates_;
    std::unique_ptr<CodeSigningFixture> signing_;
    std::vector<std::string> immutable_;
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

TEST(UpdaterHostTest, AnUpdateHostThatDoesNotResolveLeavesTheUpdaterIdleAndSilent) {
    // The private network's hosts file names no update host.
    const auto network = testing_support::EnterPrivateNetwork();
    if (!network.ok) {
        GTEST_SKIP() << "no private network: " << network.why;
    }
    TempDir install;
    TempDir out;
    ASSERT_EQ(chdir(install.Path().c_str()), 0);
    WriteFile(install.File("paldrimex.xml"), Manifest({}));
    ChildProcess updater({"setsid", PALDRIMEX_BINARY}, {}, out.File("paldrimex.out"));
    EXPECT_FALSE(WaitUntil([&] { return !updater.Running(); }, 1s)) << "it keeps running";
    EXPECT_EQ(ReadFile(out.File("paldrimex.out")), "");
    EXPECT_FALSE(PathExists(install.File("tmpupdate.xml")));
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
    // The large file comes slowly, so the small one is written well before it
    // (the unit tests deliver the other way round).
    StartNginx("limit_rate 1m;");
    WriteFile(Installed("paldrimex.xml"), Manifest({{"a-small.dat", "1"}, {"z-large.dat", "1"}}));
    const std::string manifest = Manifest({{"a-small.dat", "2"}, {"z-large.dat", "2"}});
    ServeManifest(manifest);
    ServeFile("a-small.dat", "small");
    ServeFile("z-large.dat", Bytes(3 << 20, 2));
    StartUpdater();

    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Installed("a-small.dat")) == "small"; }, 20s)) << ReadFile(output_path_);
    EXPECT_NE(ReadFile(Installed("paldrimex.xml")), manifest) << "not committed after the first";
    EXPECT_EQ(ReadFile(Installed("tmpupdate.xml")), manifest);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Installed("paldrimex.xml")) == manifest; }, 20s));
    EXPECT_EQ(ReadFile(Installed("z-large.dat")), Bytes(3 << 20, 2));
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

TEST_F(UpdaterRunTest, RunningMainProgramIsEndedReplacedAndStartedAgainAsANewProcess) {
    InstallTrustStore();
    StartNginx();
    // The installed main program itself runs; its new version is a program
    // small enough for the updater (a sanitizer build of the main program
    // is larger than any file the updater takes).
    TempDir data;
    testing_support::WriteInstallDirectory(certificates_.File("registry"), data.Path());
    std::filesystem::copy_file(KESTROVIA_BINARY, Installed("kestrovia.exe"));
    auto running = std::make_unique<ChildProcess>(
        std::vector<std::string>{Installed("kestrovia.exe")},
        std::map<std::string, std::string>{{"KESTROVIA_REGISTRY", certificates_.File("registry")}},
        out_.File("kestrovia.out"));
    ASSERT_TRUE(WaitUntil([&] { return Listens(554); }, 30s)) << ReadFile(out_.File("kestrovia.out"));
    WriteFile(Installed("paldrimex.xml"), Manifest({{"kestrovia.exe", "1.0"}}));
    const std::string manifest = Manifest({{"kestrovia.exe", "1.1"}});
    const std::string new_file = Signed(Idle() + "new");
    ServeManifest(manifest);
    ServeFile("kestrovia.exe", new_file);
    StartUpdater();

    const auto ended = running->WaitExit(20s);
    ASSERT_TRUE(ended.has_value()) << ReadFile(output_path_);
    EXPECT_EQ(*ended, 128 + SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Installed("paldrimex.xml")) == manifest; }, 20s))
        << ReadFile(output_path_);
    EXPECT_TRUE(ReadFile(Installed("kestrovia.exe")) == new_file);
    std::vector<pid_t> started;
    ASSERT_TRUE(WaitUntil([&] { return (started = ProcessesNamed("kestrovia.exe")).size() == 1; }, 10s))
        << "started again";
    EXPECT_NE(started[0], running->Pid());
    EXPECT_EQ(ExeLink(started[0]), Installed("kestrovia.exe")) << "the new file, not the replaced one";
    EXPECT_TRUE(ReadFile("/proc/" + std::to_string(started[0]) + "/exe") == new_file);
    EXPECT_EQ(Count(Output(), "extension = \".exe\""), 1u);
}

TEST_F(UpdaterRunTest, ControlFileIsReplacedWithoutEndingAnything) {
    InstallTrustStore();
    StartNginx();
    WriteFile(Installed("kestrovia.ocx"), Signed("old control"));
    WriteFile(Installed("paldrimex.xml"), Manifest({{"kestrovia.ocx", "1"}}));
    const std::string manifest = Manifest({{"kestrovia.ocx", "2"}});
    const std::string new_file = Signed(Bytes(200000, 3));
    ServeManifest(manifest);
    ServeFile("kestrovia.ocx", new_file);
    StartUpdater();

    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Installed("paldrimex.xml")) == manifest; }, 20s))
        << ReadFile(output_path_);
    EXPECT_TRUE(ReadFile(Installed("kestrovia.ocx")) == new_file) << "installed whole, signature included";
    EXPECT_EQ(Count(Output(), "extension = \".ocx\""), 1u);
    EXPECT_TRUE(updater_->Running());
}

// Every refused file stays byte for byte as it was, the manifest stays
// uncommitted, and the next check downloads each again.
TEST_F(UpdaterRunTest, RefusedSignaturesLeaveTheInstalledFilesAsTheyWere) {
    InstallTrustStore();
    StartNginx();
    const std::string good = Signed(Bytes(5000, 4));
    std::string changed = good;
    changed[100] = static_cast<char>(changed[100] ^ 1);
    const std::uint32_t length = SignatureLength(good);
    struct Case {
        std::string name;
        std::string served;
    };
    const std::vector<Case> cases = {
        {"unsigned.dll", Bytes(5000, 4)},
        {"other-signer.dll", Signed(Bytes(5000, 4), Signer::kOtherSubject)},
        {"foreign-root.dll", Signed(Bytes(5000, 4), Signer::kForeignRoot)},
        {"changed.dll", changed},
        {"truncated-length.dll", WithSignatureLength(good, length - 1)},
        {"oversized-length.dll", WithSignatureLength(good, static_cast<std::uint32_t>(good.size()))},
    };
    std::vector<Entry> local;
    std::vector<Entry> fetched;
    for (const Case& c : cases) {
        WriteFile(Installed(c.name), "installed " + c.name);
        ServeFile(c.name, c.served);
        local.push_back({c.name, "1"});
        fetched.push_back({c.name, "2"});
    }
    WriteFile(Installed("paldrimex.xml"), Manifest(local));
    ServeManifest(Manifest(fetched));
    StartUpdater();

    for (const Case& c : cases) {
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(output_path_).find("signature refused: " + c.name + ": ") !=
                                           std::string::npos; },
                              20s))
            << c.name << "\n" << ReadFile(output_path_);
    }
    RestartUpdater();
    for (const Case& c : cases) {
        EXPECT_TRUE(WaitUntil([&] { return Requests(FilePath(c.name), 200) == 2; }, 20s)) << c.name;
    }
    for (const Case& c : cases) {
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(output_path_).find("signature refused: " + c.name + ": ") !=
                                           std::string::npos; },
                              20s))
            << "refused again: " << c.name;
    }
    for (const Case& c : cases) {
        EXPECT_EQ(ReadFile(Installed(c.name)), "installed " + c.name) << c.name;
    }
    EXPECT_EQ(ReadFile(Installed("paldrimex.xml")), Manifest(local));
    const std::string said = output_before_ + ReadFile(output_path_);
    EXPECT_EQ(said.find("extension = "), std::string::npos) << "nothing else was done with them:\n" << said;
    EXPECT_EQ(said.find("Veltrasa"), std::string::npos);
}

TEST_F(UpdaterRunTest, AProgramEndedForAFailedReplacementIsStartedAgain) {
    InstallTrustStore();
    StartNginx();
    const std::string installed = Signed(Idle() + "old helper");
    WriteFile(Installed("helper.exe"), installed);
    std::unique_ptr<ChildProcess> running = StartInstalled("helper.exe");
    ASSERT_TRUE(WaitUntil([&] { return ProcessesNamed("helper.exe").size() == 1; }, 10s));
    if (!SetImmutable(Installed("helper.exe"), true)) {
        GTEST_SKIP() << "the file system has no immutable attribute";
    }
    immutable_.push_back(Installed("helper.exe"));
    const std::string local = Manifest({{"helper.exe", "1"}});
    WriteFile(Installed("paldrimex.xml"), local);
    ServeManifest(Manifest({{"helper.exe", "2"}}));
    ServeFile("helper.exe", Signed(Idle() + "new helper"));
    StartUpdater();

    ASSERT_TRUE(WaitForLine("Veltrasa: " + kCloseBrowsersToContinue, 50));
    const auto ended = running->WaitExit(10s);
    ASSERT_TRUE(ended.has_value());
    std::vector<pid_t> started;
    ASSERT_TRUE(WaitUntil([&] { return (started = ProcessesNamed("helper.exe")).size() == 1; }, 10s))
        << "started again although the file was not replaced";
    EXPECT_NE(started[0], running->Pid());
    EXPECT_TRUE(ReadFile(Installed("helper.exe")) == installed);
    EXPECT_EQ(ReadFile(Installed("paldrimex.xml")), local);
}

TEST_F(UpdaterRunTest, TheUpdaterReplacesItsOwnFileWithoutEndingItself) {
    InstallTrustStore();
    StartNginx();
    std::filesystem::copy_file(PALDRIMEX_BINARY, Installed("paldrimex.exe"));
    WriteFile(Installed("paldrimex.xml"), Manifest({{"paldrimex.exe", "1"}}));
    const std::string manifest = Manifest({{"paldrimex.exe", "2"}});
    const std::string new_file = Signed(Idle() + "new updater");
    ServeManifest(manifest);
    ServeFile("paldrimex.exe", new_file);
    StartUpdater(Installed("paldrimex.exe"));

    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Installed("paldrimex.xml")) == manifest; }, 20s))
        << ReadFile(output_path_);
    EXPECT_TRUE(ReadFile(Installed("paldrimex.exe")) == new_file);
    EXPECT_TRUE(updater_->Running()) << "not ended";
    EXPECT_EQ(ProcessesNamed("paldrimex.exe"), std::vector<pid_t>{updater_->Pid()}) << "and not started again";
}

// Standard output and error on a pipe whose reader has gone: the lines are
// lost, the update goes on.
TEST_F(UpdaterRunTest, AClosedPipeOnStandardOutputLeavesTheUpdaterRunning) {
    StartNginx();
    WriteFile(Installed("paldrimex.xml"), Manifest({{"notes.dat", "1"}}));
    const std::string manifest = Manifest({{"notes.dat", "2", "1"}});
    ServeManifest(manifest);
    ServeFile("notes.dat", "new notes");
    const std::string fifo = out_.File("output.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    StartUpdater(PALDRIMEX_BINARY, fifo);
    close(reader);  // the child has opened its end: the spawn returns after its exec

    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Installed("paldrimex.xml")) == manifest; }, 20s)) << UpdaterState();
    EXPECT_EQ(ReadFile(Installed("notes.dat")), "new notes");
    EXPECT_TRUE(updater_->Running());
}

// A manifest nested 100,000 deep (700 KB) overflowed the XML reader's stack
// and ended the updater, so that no later check came. It is abandoned like
// any manifest that does not parse, and the same process answers the next
// check.
TEST_F(UpdaterRunTest, ADeeplyNestedManifestIsAbandonedAndTheNextCheckIsAnswered) {
    StartNginx();
    const std::string local = Manifest({{"notes.dat", "1"}});
    WriteFile(Installed("paldrimex.xml"), local);
    WriteFile(Installed("notes.dat"), "old notes");
    // Read whole, this one would have deep.dat downloaded.
    std::string deep = Manifest({{"deep.dat", "1"}});
    std::string open;
    std::string close;
    for (int i = 0; i < 100000; ++i) {
        open += "<x>";
        close += "</x>";
    }
    deep.insert(deep.find("</Updater>"), open + close);
    ServeManifest(deep);
    ServeFile("deep.dat", "deep");
    ServeFile("notes.dat", "new notes");
    StartUpdater(PALDRIMEX_QUICK_CHECK_BINARY);

    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Installed("tmpupdate.xml")) == deep; }, 20s)) << UpdaterState();
    const std::string manifest = Manifest({{"notes.dat", "2"}});
    ServeManifest(manifest);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Installed("paldrimex.xml")) == manifest; }, 20s))
        << UpdaterState() << "\n" << ReadFile(output_path_);
    EXPECT_EQ(ReadFile(Installed("notes.dat")), "new notes");
    EXPECT_TRUE(updater_->Running());
    // nginx logs a request just after its answer has gone.
    EXPECT_TRUE(WaitUntil([&] { return Requests(FilePath("notes.dat"), 200) == 1; }, 5s));
    EXPECT_GE(Requests(kManifestPath, 200), 2u);
    EXPECT_EQ(Requests(FilePath("deep.dat"), 200), 0u) << "nothing of the deep one was downloaded";
    EXPECT_FALSE(PathExists(Installed("deep.dat")));
}

// A file host that answers every request that it cannot parse (nginx's 400)
// with a payload of its own, as a hostile one would. A NUL in a name made
// the extension (".txt", no signature check) differ from the name that the
// file calls used ("kestrovia.exe"), and "evilXXXXXX" was written.
TEST_F(UpdaterRunTest, NamesWithControlCharactersAreNeitherDownloadedNorWritten) {
    StartNginx(std::string("error_page 400 =200 ") + kLocation + "/payload;");
    ServeFile("payload", "hostile bytes");
    ServeFile("a.dat", "new a");
    const std::string installed = "installed kestrovia.exe";
    WriteFile(Installed("kestrovia.exe"), installed);
    const std::string local = Manifest({{"kestrovia.exe", "1"}, {"a.dat", "1"}});
    WriteFile(Installed("paldrimex.xml"), local);
    ServeManifest(Manifest({{"kestrovia.exe&#0;.txt", "2"},
                            {"evilXXXXXX&#0;.txt", "2"},
                            {"line&#10;feed.dat", "2"},
                            {"a.dat", "2"}}));
    StartUpdater();

    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Installed("a.dat")) == "new a"; }, 20s)) << ReadFile(output_path_);
    for (const std::string line : {"name refused: kestrovia.exe\\x00.txt: it holds a control character",
                                   "name refused: evilXXXXXX\\x00.txt: it holds a control character",
                                   "name refused: line\\x0afeed.dat: it holds a control character"}) {
        EXPECT_EQ(Count(Output(), line), 1u) << line << " in\n" << ReadFile(output_path_);
    }
    EXPECT_TRUE(ReadFile(Installed("kestrovia.exe")) == installed);
    EXPECT_EQ(ReadFile(Installed("a.dat")), "new a");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(install_.Path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.dat", "kestrovia.exe", "paldrimex.xml", "tmpupdate.xml"}));
    EXPECT_EQ(ReadFile(Installed("paldrimex.xml")), local) << "not committed";
    const std::string said = ReadFile(output_path_);
    EXPECT_EQ(said.find("Veltrasa"), std::string::npos) << said;
    EXPECT_EQ(Count(Output(), "extension = \".dat\""), 1u) << "a.dat alone:\n" << said;
    EXPECT_EQ(said.find("extension = \".txt\""), std::string::npos) << said;
    // nginx logs a request just after its answer has gone.
    EXPECT_TRUE(WaitUntil([&] { return Requests(FilePath("a.dat"), 200) == 1; }, 5s));
    EXPECT_EQ(nginx_->AccessLog().size(), 2u) << "the manifest and a.dat alone were fetched";
}

std::string HttpAnswer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Bytes for a message: control characters as \xNN.
std::string Visible(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// A host that keeps the raw bytes of every request, in place of nginx, which
// logs a request line cut at its CR LF and none of the headers behind it.
// A Location holding CR and LF went onto the wire as it was: the request line
// ended inside it, "X-Injected: 1" became a header of the manifest's making,
// and the console printed the raw bytes. Such a Location is refused as such a
// name is: nothing is requested, one line says so with the bytes escaped, and
// every entry stays pending.
TEST_F(UpdaterRunTest, ALocationWithControlCharactersIsNeverRequested) {
    FakeHttpServer host(testing_support::kTestHostAddress, 80);
    const std::string fetched = Manifest({{"kestrovia.exe", "2"}, {"readme.txt", "2"}},
                                         "/p&#13;&#10;X-Injected: 1&#13;&#10;");
    host.Push(FakeHttpServer::Script::Answer(HttpAnswer(fetched)));
    // What a host answers to whatever else it is asked.
    host.Push(FakeHttpServer::Script::Answer(HttpAnswer("hostile bytes")));
    host.Push(FakeHttpServer::Script::Answer(HttpAnswer("hostile bytes")));
    const std::string local = Manifest({{"kestrovia.exe", "1"}, {"readme.txt", "1"}});
    const std::string program = Idle() + "installed";
    WriteFile(Installed("paldrimex.xml"), local);
    WriteFile(Installed("kestrovia.exe"), program);
    WriteFile(Installed("readme.txt"), "installed readme");
    StartUpdater();

    const std::string refused =
        "location refused: /p\\x0d\\x0aX-Injected: 1\\x0d\\x0a: it holds a control character";
    ASSERT_TRUE(WaitUntil([&] { return Count(Output(), refused) == 1 || host.Accepted() > 1; }, 20s))
        << ReadFile(output_path_);
    EXPECT_FALSE(WaitUntil([&] { return host.Accepted() > 1; }, 1s)) << "the manifest alone was requested";
    std::string received;
    for (std::size_t i = 0; i < host.Accepted(); ++i) {
        ASSERT_TRUE(host.WaitFinished(i, 5000ms));
        received += Visible(host.Get(i).request) + "\n";
    }
    EXPECT_EQ(received, Visible(std::string("GET ") + kManifestPath + " HTTP/1.1\r\nHost: " + kUpdateHost +
                                "\r\nAccept: */*\r\nConnection: close\r\n\r\n") +
                            "\n");

    const std::string said = ReadFile(output_path_);
    EXPECT_EQ(Count(Output(), refused), 1u) << "one line for every entry:\n" << Visible(said);
    EXPECT_EQ(Count(Output(), "Location: /p\\x0d\\x0aX-Injected: 1\\x0d\\x0a"), 1u) << Visible(said);
    EXPECT_EQ(said.find("/p\r\nX-Injected"), std::string::npos) << "the Location's bytes raw on the console";
    EXPECT_EQ(said.find("extension = "), std::string::npos) << Visible(said);
    EXPECT_TRUE(ReadFile(Installed("kestrovia.exe")) == program);
    EXPECT_EQ(ReadFile(Installed("readme.txt")), "installed readme");
    EXPECT_EQ(ReadFile(Installed("paldrimex.xml")), local) << "not committed";
    EXPECT_EQ(ReadFile(Installed("tmpupdate.xml")), fetched) << "kept, its entries pending";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(install_.Path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kestrovia.exe", "paldrimex.xml", "readme.txt", "tmpupdate.xml"}));
}

// A symbolic link in the installation folder to a setuid program: the mode
// was read through the link and copied with its setuid bit, so the new file
// (not even signed, its name not a program's) became setuid root.
TEST_F(UpdaterRunTest, AReplacedLinkToASetuidProgramGivesAFileWithoutSetuid) {
    StartNginx();
    TempDir elsewhere;
    const std::string program = elsewhere.File("setuid-program");
    std::filesystem::copy_file(IDLE_PROGRAM, program);
    ASSERT_EQ(chmod(program.c_str(), 04755), 0);
    ASSERT_EQ(symlink(program.c_str(), Installed("tool.dat").c_str()), 0);
    WriteFile(Installed("paldrimex.xml"), Manifest({{"tool.dat", "1"}}));
    const std::string manifest = Manifest({{"tool.dat", "2"}});
    ServeManifest(manifest);
    ServeFile("tool.dat", "new tool");
    StartUpdater();

    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Installed("paldrimex.xml")) == manifest; }, 20s))
        << ReadFile(output_path_);
    struct stat st {};
    ASSERT_EQ(lstat(Installed("tool.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself is replaced";
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "a new data file's mode, no setuid or setgid bit";
    EXPECT_EQ(ReadFile(Installed("tool.dat")), "new tool");
    ASSERT_EQ(stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u) << "the program behind the link is left alone";
    EXPECT_TRUE(ReadFile(program) == Idle());
}

}  // namespace

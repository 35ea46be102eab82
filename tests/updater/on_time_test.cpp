#include "updater/on_time.h"

#include "support/child_process.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using testing_support::FakeHttpServer;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using Script = FakeHttpServer::Script;
using Clock = std::chrono::steady_clock;

std::string Answer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Manifest(const std::string& files, const std::string& location = "/files") {
    return "<AutoUpdater><Updater><Url>127.0.0.1</Url><Location>" + location + "</Location></Updater><Files>" +
           files + "</Files></AutoUpdater>";
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Each case works in a working directory of its own (ctest runs every case
// in a process of its own).
class OnTimeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(chdir(dir_.Path().c_str()), 0); }

    updater::COnTime::Settings Settings(Clock::duration period = 1h) const {
        updater::COnTime::Settings settings;
        settings.host = "127.0.0.1";
        settings.service = server_.Service();
        settings.period = period;
        return settings;
    }

    void RunFor(Clock::duration time) {
        io_.restart();
        io_.run_for(time);
    }

    bool RunUntil(const std::function<bool()>& done, Clock::duration timeout = 10s) {
        const Clock::time_point give_up = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() >= give_up) {
                return false;
            }
            io_.restart();
            io_.run_for(10ms);
        }
        return true;
    }

    TempDir dir_;
    FakeHttpServer server_;
    boost::asio::io_context io_;
};

TEST_F(OnTimeTest, ChecksAtStartAndThenEveryPeriodWhateverTheChecksDo) {
    for (int i = 0; i < 8; ++i) {
        // A refused manifest request stays open until its deadline; it does
        // not hold up the next check.
        server_.Push(Script::Answer("HTTP/1.1 404 Not Found\r\n\r\n"));
    }
    testing::internal::CaptureStdout();
    const Clock::time_point start = Clock::now();
    updater::COnTime on_time(io_, Settings(300ms));
    ASSERT_TRUE(RunUntil([&] { return server_.Accepted() >= 4; }));
    const Clock::duration took = Clock::now() - start;
    testing::internal::GetCapturedStdout();
    EXPECT_GE(took, 850ms) << "the fourth check starts three periods after the first";
    EXPECT_LT(took, 3s);
    EXPECT_EQ(server_.Get(0).request,
              "GET /p2pupdate/ostu/paldrimex.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nConnection: close\r\n\r\n");
}

TEST_F(OnTimeTest, WithoutALocalManifestNothingIsDownloaded) {
    const std::string manifest = Manifest("<File Name=\"a.dat\" Ver=\"1\"/>");
    server_.Push(Script::Answer(Answer(manifest)));
    testing::internal::CaptureStdout();
    updater::COnTime on_time(io_, Settings());
    ASSERT_TRUE(RunUntil([&] { return PathExists(dir_.File("tmpupdate.xml")); }));
    RunFor(300ms);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile(dir_.File("tmpupdate.xml")), manifest) << "kept as delivered";
    EXPECT_EQ(server_.Accepted(), 1u) << "no file request";
    EXPECT_NE(out.find("update address: 127.0.0.1\nLocation: /files\n"), std::string::npos) << out;
    EXPECT_EQ(on_time.CheckUpdate(), -1);

    // The update address is reported before a missing Location abandons
    // the comparison.
    WriteFile(dir_.File("tmpupdate.xml"), "<AutoUpdater><Updater><Url>u.test</Url></Updater></AutoUpdater>");
    testing::internal::CaptureStdout();
    EXPECT_EQ(on_time.CheckUpdate(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "update address: u.test\n");
}

TEST_F(OnTimeTest, NothingPendingDeletesTheFetchedManifestAndKeepsTheLocalOne) {
    const std::string local = Manifest("<File Name=\"a.dat\" Ver=\"1.9\"/><File Name=\"b.dat\" Ver=\"2\"/>");
    WriteFile(dir_.File("paldrimex.xml"), local);
    server_.Push(Script::Answer(Answer(Manifest("<File Name=\"a.dat\" Ver=\"1.10\"/><File Name=\"b.dat\" Ver=\"2\"/>"))));
    testing::internal::CaptureStdout();
    updater::COnTime on_time(io_, Settings());
    ASSERT_TRUE(RunUntil([&] { return server_.Accepted() == 1 && server_.Get(0).finished; }));
    ASSERT_TRUE(RunUntil([&] { return !PathExists(dir_.File("tmpupdate.xml")); }, 2s))
        << testing::internal::GetCapturedStdout();
    RunFor(200ms);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile(dir_.File("paldrimex.xml")), local);
    EXPECT_EQ(server_.Accepted(), 1u) << "1.10 is not newer than 1.9";
    EXPECT_TRUE(on_time.PendingFiles().empty());
}

// A NUL ended a name for the file calls while the extension came from the
// whole of it. Such a name, or one with another control character, is
// refused before anything is done with it: no request, one console line,
// and it stays pending, so the manifest is never committed.
TEST_F(OnTimeTest, ANameWithAControlCharacterIsNeverRequested) {
    const std::string local = Manifest("");
    WriteFile(dir_.File("paldrimex.xml"), local);
    server_.Push(Script::Answer(Answer(Manifest("<File Name=\"kestrovia.exe&#0;.txt\" Ver=\"1\"/>"
                                                "<File Name=\"evilXXXXXX&#0;.txt\" Ver=\"1\"/>"
                                                "<File Name=\"cr&#13;lf&#10;.dat\" Ver=\"1\"/>"
                                                "<File Name=\"del&#127;.dat\" Ver=\"1\"/>"
                                                "<File Name=\"back\\slash&#31;\" Ver=\"1\"/>"
                                                "<File Name=\"a.dat\" Ver=\"1\"/>"
                                                "<File Name=\"\xC3\xA9t\xC3\xA9.dat\" Ver=\"1\"/>"))));
    server_.Push(Script::Answer(Answer("new a")));
    server_.Push(Script::Answer(Answer("new \xC3\xA9t\xC3\xA9")));
    testing::internal::CaptureStdout();
    updater::COnTime on_time(io_, Settings());
    ASSERT_TRUE(RunUntil([&] {
        return PathExists(dir_.File("\xC3\xA9t\xC3\xA9.dat")) || server_.Accepted() > 3;
    })) << testing::internal::GetCapturedStdout();
    RunFor(200ms);
    const std::string out = testing::internal::GetCapturedStdout();

    // In name order: a.dat, then the refused ones, then the one beyond
    // ASCII, whose bytes are no control characters.
    EXPECT_EQ(server_.Accepted(), 3u) << "the manifest and the two plain names alone";
    EXPECT_EQ(ReadFile(dir_.File("a.dat")), "new a");
    EXPECT_EQ(ReadFile(dir_.File("\xC3\xA9t\xC3\xA9.dat")), "new \xC3\xA9t\xC3\xA9");
    for (const std::string name :
         {"kestrovia.exe\\x00.txt", "evilXXXXXX\\x00.txt", "cr\\x0dlf\\x0a.dat", "del\\x7f.dat", "back\\\\slash\\x1f"}) {
        const std::string line = "name refused: " + name + ": it holds a control character\n";
        const std::size_t at = out.find(line);
        EXPECT_NE(at, std::string::npos) << line << out;
        EXPECT_EQ(out.find(line, at + 1), std::string::npos) << "once: " << line << out;
    }
    EXPECT_EQ(out.find("extension = \".txt\""), std::string::npos) << out;
    EXPECT_EQ(on_time.PendingFiles().size(), 5u) << "the refused names stay pending";
    EXPECT_EQ(ReadFile(dir_.File("paldrimex.xml")), local) << "never committed";
    EXPECT_FALSE(PathExists(dir_.File("evilXXXXXX")));
    EXPECT_FALSE(PathExists(dir_.File("kestrovia.exe")));
}

// The request path is Location, "/" and the name, so a control character
// in Location reaches the request line as one in a name would: it is
// refused the same way, once for the whole manifest, and printed escaped
// wherever it is printed.
TEST_F(OnTimeTest, ALocationWithAControlCharacterIsNeverRequested) {
    WriteFile(dir_.File("paldrimex.xml"), Manifest(""));
    updater::COnTime on_time(io_, Settings());  // its own check finds no manifest
    ASSERT_TRUE(RunUntil([&] { return server_.Accepted() == 1 && server_.Get(0).finished; }));
    const std::string files = "<File Name=\"a.dat\" Ver=\"1\"/><File Name=\"b.dat\" Ver=\"1\"/>";
    struct Case {
        std::string location;  // as the manifest writes it
        std::string printed;
    };
    const Case cases[] = {
        {"/p&#13;&#10;X-Injected: 1&#13;&#10;", "/p\\x0d\\x0aX-Injected: 1\\x0d\\x0a"},
        {"/files&#0;", "/files\\x00"},
        {"/fi&#9;les", "/fi\\x09les"},
        {"/del&#127;", "/del\\x7f"},
        {"/back\\slash&#31;", "/back\\\\slash\\x1f"},
    };
    for (const Case& c : cases) {
        WriteFile(dir_.File("tmpupdate.xml"), Manifest(files, c.location));
        testing::internal::CaptureStdout();
        EXPECT_EQ(on_time.CheckUpdate(), 0) << c.printed;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "update address: 127.0.0.1\nLocation: " + c.printed + "\nlocation refused: " + c.printed +
                      ": it holds a control character\n");
        EXPECT_EQ(on_time.PendingFiles().size(), 2u) << "the entries stay pending: " << c.printed;
        EXPECT_TRUE(PathExists(dir_.File("tmpupdate.xml"))) << c.printed;
    }
    RunFor(200ms);
    EXPECT_EQ(server_.Accepted(), 1u) << "no file was requested";

    // Bytes beyond ASCII are no control characters.
    server_.Push(Script::Answer(Answer("new a")));
    WriteFile(dir_.File("tmpupdate.xml"), Manifest("<File Name=\"a.dat\" Ver=\"1\"/>", "/\xC3\xA9t\xC3\xA9"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(on_time.CheckUpdate(), 0);
    ASSERT_TRUE(RunUntil([&] { return server_.Accepted() == 2 && server_.Get(1).finished; }));
    RunFor(100ms);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(server_.Get(1).request.substr(0, server_.Get(1).request.find("\r\n")),
              "GET /\xC3\xA9t\xC3\xA9/a.dat HTTP/1.1");
}

}  // namespace

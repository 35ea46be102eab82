#ifndef KESTROVIA_TESTS_E2E_INSTALLED_PROGRAM_TEST_H
#define KESTROVIA_TESTS_E2E_INSTALLED_PROGRAM_TEST_H

#include "e2e/media_host_test.h"
#include "support/child_process.h"
#include "support/log_reader.h"
#include "support/private_network.h"
#include "support/registry_setup.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A media host test for the real program: its registry, in a folder of the
// test's own, names that folder as the installation directory, where the
// program keeps its log and cache. The test's target defines
// KESTROVIA_BINARY, the program's path.
class InstalledProgramTest : public MediaHostTest {
protected:
    void SetUp() override {
        MediaHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        testing_support::WriteInstallDirectory(dir_.File("registry"), dir_.Path());
    }

    // The program's log, in the installation directory its registry names.
    virtual std::string LogPath() const { return dir_.File("kestrovia.log"); }

    // Starts the program with the test's registry; returns once this run has
    // logged its manager's start and its RTSP server listens. The log keeps
    // the lines of earlier runs, so only a line of this run counts.
    void StartProgram(const std::string& output = "") {
        using namespace std::chrono_literals;
        const std::string out = output.empty() ? dir_.File("output") : output;
        const std::size_t runs = CountStarts();
        kestrovia_ = std::make_unique<testing_support::ChildProcess>(
            std::vector<std::string>{KESTROVIA_BINARY},
            std::map<std::string, std::string>{{"KESTROVIA_REGISTRY", dir_.File("registry")}}, out);
        ASSERT_TRUE(testing_support::WaitUntil([&] { return CountStarts() > runs || !kestrovia_->Running(); }, 30s))
            << testing_support::ReadFile(out);
        ASSERT_TRUE(kestrovia_->Running()) << testing_support::ReadFile(LogPath()) << testing_support::ReadFile(out);
        ASSERT_TRUE(testing_support::WaitUntil(testing_support::RtspListens, 10s));
    }

    // The program is ended from outside, as it always is.
    void StopProgram() {
        using namespace std::chrono_literals;
        kestrovia_->Kill(SIGKILL);
        kestrovia_->WaitExit(10s);
        kestrovia_.reset();
    }

    testing_support::TempDir dir_;
    std::unique_ptr<testing_support::ChildProcess> kestrovia_;

private:
    std::size_t CountStarts() const {
        const std::vector<std::string> messages = testing_support::LogReader::OfFile(LogPath()).Messages();
        return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), "CDownloadTaskMgr::Init success!"));
    }
};

#endif

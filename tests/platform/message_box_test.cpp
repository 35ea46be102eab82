#include "platform/message_box.h"
#include "platform/terminal_message_box.h"
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using testing_support::WaitUntil;

constexpr std::chrono::seconds kDeadline{20};
const std::string kText = "请关闭所有浏览器后点击确定按钮继续更新。";
const std::string kCaption = "Veltrasa";

// A pseudo terminal: the box opens the terminal end by its path, the test
// plays the user on the other.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
            terminal_path_ = ::ptsname(master_);
        }
    }
    ~PseudoTerminal() {
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    const std::string& TerminalPath() const { return terminal_path_; }

    // What the terminal has shown so far, read without waiting.
    std::string Shown() {
        char buffer[4096];
        pollfd p{master_, POLLIN, 0};
        while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            shown_.append(buffer, static_cast<std::size_t>(got));
        }
        return shown_;
    }
    void Type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

private:
    int master_ = -1;
    std::string terminal_path_;
    std::string shown_;
};

TEST(TerminalMessageBoxTest, ShowsCaptionAndTextOnTheTerminalAndReturnsOnlyAfterEnter) {
    PseudoTerminal pty;
    ASSERT_FALSE(pty.TerminalPath().empty());
    platform::TerminalMessageBox box(pty.TerminalPath(), -1);
    std::atomic<int> result{-1};
    std::thread user([&] { result = box.Show(kText, kCaption, platform::MB_OK); });

    ASSERT_TRUE(WaitUntil([&] { return pty.Shown().find("[OK: press Enter]") != std::string::npos; }, kDeadline))
        << pty.Shown();
    const std::string shown = pty.Shown();
    EXPECT_NE(shown.find(kCaption), std::string::npos) << shown;
    EXPECT_NE(shown.find(kText), std::string::npos) << shown;
    // Other keys do not close it.
    pty.Type("abc");
    ASSERT_TRUE(WaitUntil([&] { return pty.Shown().find("abc") != std::string::npos; }, kDeadline));
    EXPECT_EQ(result.load(), -1);
    pty.Type("\n");
    user.join();
    EXPECT_EQ(result.load(), platform::IDOK);
}

TEST(TerminalMessageBoxTest, WithoutATerminalTheTextGoesToTheFallbackStreamAndTheCallReturns) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    platform::TerminalMessageBox box("/nonexistent/tty", pipe_fds[1]);
    EXPECT_EQ(box.Show(kText, kCaption, platform::MB_OK), platform::IDOK);
    ::close(pipe_fds[1]);
    std::string written;
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        written.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    EXPECT_EQ(written, kCaption + ": " + kText + "\n");
}

// The probe's default box, run with the pseudo terminal as its controlling
// terminal: in the foreground, or in a process group of its own in the
// background. Only async-signal-safe calls run between fork and exec.
pid_t StartProbeOnTerminal(const std::string& terminal, bool background, const std::string& text) {
    const pid_t session = ::fork();
    if (session != 0) {
        return session;
    }
    ::setsid();
    const int tty = ::open(terminal.c_str(), O_RDWR);  // becomes the controlling terminal
    if (tty < 0) {
        ::_exit(120);
    }
    ::dup2(tty, 0);
    ::dup2(tty, 1);
    ::dup2(tty, 2);
    const pid_t box = ::fork();
    if (box == 0) {
        if (background) {
            ::setpgid(0, 0);
        }
        const char* argv[] = {KESTROVIA_PLATFORM_PROBE, "messagebox", "Veltrasa", text.c_str(), nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(121);
    }
    int status = 0;
    ::waitpid(box, &status, WUNTRACED);
    // A box stopped by its read from the terminal reports as a failure.
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 122);
}

std::optional<int> WaitForExit(pid_t pid) {
    std::optional<int> code;
    WaitUntil(
        [&] {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            return code.has_value();
        },
        kDeadline);
    if (!code) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return code;
}

TEST(TerminalMessageBoxTest, AProgramInTheForegroundOfItsTerminalWaitsInTheBackgroundItDoesNot) {
    {
        PseudoTerminal pty;
        const pid_t pid = StartProbeOnTerminal(pty.TerminalPath(), false, kText);
        ASSERT_TRUE(WaitUntil([&] { return pty.Shown().find("[OK: press Enter]") != std::string::npos; }, kDeadline))
            << pty.Shown();
        EXPECT_EQ(pty.Shown().find("closed"), std::string::npos);
        pty.Type("\n");
        EXPECT_EQ(WaitForExit(pid), 0);
        ASSERT_TRUE(WaitUntil([&] { return pty.Shown().find("closed") != std::string::npos; }, kDeadline));
        EXPECT_NE(pty.Shown().find(kText), std::string::npos);
    }
    {
        PseudoTerminal pty;
        const pid_t pid = StartProbeOnTerminal(pty.TerminalPath(), true, kText);
        EXPECT_EQ(WaitForExit(pid), 0);
        ASSERT_TRUE(WaitUntil([&] { return pty.Shown().find("closed") != std::string::npos; }, kDeadline))
            << pty.Shown();
        EXPECT_NE(pty.Shown().find(kCaption + ": " + kText), std::string::npos) << pty.Shown();
        EXPECT_EQ(pty.Shown().find("[OK: press Enter]"), std::string::npos) << pty.Shown();
    }
}

TEST(TerminalMessageBoxTest, AFallbackPipeWithoutAReaderDoesNotEndTheProgram) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[0]);
    platform::TerminalMessageBox box("/nonexistent/tty", pipe_fds[1]);
    EXPECT_EQ(box.Show(kText, kCaption, platform::MB_OK), platform::IDOK);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    ::close(pipe_fds[1]);
}

class Recorder : public platform::IMessageBox {
public:
    int Show(const std::string& text, const std::string& caption, std::uint32_t type) override {
        shown.push_back({text, caption});
        types.push_back(type);
        return platform::IDOK;
    }
    std::vector<std::pair<std::string, std::string>> shown;
    std::vector<std::uint32_t> types;
};

TEST(MessageBoxTest, EveryBoxGoesThroughTheBoxSetInPlaceOfTheTerminal) {
    Recorder recorder;
    platform::IMessageBox* before = platform::SetMessageBox(&recorder);
    EXPECT_EQ(before, nullptr);
    EXPECT_EQ(platform::MessageBoxA(kText, kCaption, platform::MB_OK), platform::IDOK);
    EXPECT_EQ(platform::MessageBoxA("second", "", platform::MB_OK), platform::IDOK);
    EXPECT_EQ(platform::SetMessageBox(nullptr), &recorder);
    ASSERT_EQ(recorder.shown.size(), 2u);
    EXPECT_EQ(recorder.shown[0], std::make_pair(kText, kCaption));
    EXPECT_EQ(recorder.shown[1], std::make_pair(std::string("second"), std::string()));
    EXPECT_EQ(recorder.types, (std::vector<std::uint32_t>{platform::MB_OK, platform::MB_OK}));
}

}  // namespace

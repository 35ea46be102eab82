#include "platform/terminal_message_box.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

namespace {

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Standard error may be a pipe whose reader has gone; the line is then lost,
// but the SIGPIPE of the write must not end the program.
void WriteIgnoringBrokenPipe(int fd, const std::string& bytes) {
    sigset_t pipe_only;
    sigset_t before;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    if (!WriteAll(fd, bytes) && errno == EPIPE && !was_pending) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Reads up to the end of the line the user typed; the end of input (the
// terminal hung up) closes the box as well.
void WaitForEnter(int fd) {
    char c = 0;
    for (;;) {
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || c == '\n' || c == '\r') {
            return;
        }
    }
}

// A program in the background of its terminal would be stopped by the read
// (SIGTTIN) until someone brings it to the foreground, which nobody who
// sees no box would do: it counts as having no terminal. A terminal that is
// not our controlling one (tests pass one by path) has no foreground group
// for us, so it is used as it is.
bool MayAsk(int tty) {
    const pid_t foreground = ::tcgetpgrp(tty);
    return foreground < 0 || foreground == ::getpgrp();
}

}  // namespace

TerminalMessageBox::TerminalMessageBox(std::string terminal_path, int fallback_fd)
    : terminal_path_(std::move(terminal_path)), fallback_fd_(fallback_fd) {}

int TerminalMessageBox::Show(const std::string& text, const std::string& caption, std::uint32_t type) {
    (void)type;
    const int tty = ::open(terminal_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0 && !MayAsk(tty)) {
        ::close(tty);
    } else if (tty >= 0) {
        if (WriteAll(tty, "\n" + caption + "\n" + text + "\n[OK: press Enter] ")) {
            WaitForEnter(tty);
        }
        ::close(tty);
        return IDOK;
    }
    WriteIgnoringBrokenPipe(fallback_fd_, caption + ": " + text + "\n");
    return IDOK;
}

}  // namespace platform

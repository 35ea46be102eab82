#include "platform/terminal_message_box.h"

#include <fcntl.h>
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

}  // namespace

TerminalMessageBox::TerminalMessageBox(std::string terminal_path, int fallback_fd)
    : terminal_path_(std::move(terminal_path)), fallback_fd_(fallback_fd) {}

int TerminalMessageBox::Show(const std::string& text, const std::string& caption, std::uint32_t type) {
    (void)type;
    const int tty = ::open(terminal_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        WriteAll(fallback_fd_, caption + ": " + text + "\n");
        return IDOK;
    }
    if (WriteAll(tty, "\n" + caption + "\n" + text + "\n[OK: press Enter] ")) {
        WaitForEnter(tty);
    }
    ::close(tty);
    return IDOK;
}

}  // namespace platform

#ifndef KESTROVIA_PLATFORM_TERMINAL_MESSAGE_BOX_H
#define KESTROVIA_PLATFORM_TERMINAL_MESSAGE_BOX_H

#include "platform/message_box.h"

#include <string>

namespace platform {

// The message box on Linux: the caption and the text on the controlling
// terminal, then it waits for Enter (or for the terminal to close). A
// program without a terminal (a service, a program started detached), or
// in the background of its terminal, writes "caption: text" as one line to
// standard error and goes on at once: no one could close the box, and a box
// nobody can close would stop the program for good.
class TerminalMessageBox : public IMessageBox {
public:
    // The terminal and the fallback stream; tests give a pseudo terminal or
    // a path that does not exist, and a pipe.
    explicit TerminalMessageBox(std::string terminal_path = "/dev/tty", int fallback_fd = 2);

    int Show(const std::string& text, const std::string& caption, std::uint32_t type) override;

private:
    std::string terminal_path_;
    int fallback_fd_;
};

}  // namespace platform

#endif

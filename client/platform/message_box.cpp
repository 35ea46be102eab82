#include "platform/message_box.h"

#include "platform/terminal_message_box.h"

#include <atomic>

namespace platform {

namespace {

IMessageBox& TerminalBox() {
    static TerminalMessageBox box;
    return box;
}

std::atomic<IMessageBox*> current{nullptr};

}  // namespace

IMessageBox* SetMessageBox(IMessageBox* box) {
    return current.exchange(box);
}

int MessageBoxA(const std::string& text, const std::string& caption, std::uint32_t type) {
    IMessageBox* box = current.load();
    return (box != nullptr ? *box : TerminalBox()).Show(text, caption, type);
}

}  // namespace platform

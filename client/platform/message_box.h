#ifndef KESTROVIA_PLATFORM_MESSAGE_BOX_H
#define KESTROVIA_PLATFORM_MESSAGE_BOX_H

#include <cstdint>
#include <string>

// The modal message box: MessageBoxA without an owner window. The call
// returns when the user has closed the box. Every box of a process goes
// through one IMessageBox, by default the terminal one
// (terminal_message_box.h); a test puts a recorder in its place.
namespace platform {

// Box types and results, with the Windows values; only the OK button exists.
constexpr std::uint32_t MB_OK = 0x00000000;
constexpr int IDOK = 1;

class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    // Shows `text` under `caption` and returns the button that closed it.
    virtual int Show(const std::string& text, const std::string& caption, std::uint32_t type) = 0;
};

// Makes `box` the one every MessageBoxA call goes through, and gives the
// previous one; nullptr brings back the terminal box. The box is not owned.
IMessageBox* SetMessageBox(IMessageBox* box);

// MessageBoxA(NULL, text, caption, type). The texts are shown as the bytes
// they are (UTF-8 is the ANSI code page here).
int MessageBoxA(const std::string& text, const std::string& caption, std::uint32_t type);

}  // namespace platform

#endif

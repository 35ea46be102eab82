// A program for the platform tests to start, find, end and talk to.
//   platform_probe                      waits until it is ended
//   platform_probe messagebox TTY TITLE TEXT
//                                       shows one terminal message box on TTY
//                                       and prints what it returned
#include "platform/message_box.h"
#include "platform/terminal_message_box.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "messagebox") == 0) {
        platform::TerminalMessageBox box(argv[2], STDERR_FILENO);
        const int result = box.Show(argv[4], argv[3], platform::MB_OK);
        std::printf("result %d\n", result);
        return 0;
    }
    for (;;) {
        ::pause();
    }
}

// A program for the platform tests to start, find, end and talk to.
//   platform_probe                            waits until it is ended
//   platform_probe messagebox CAPTION TEXT    shows one message box, then
//                                             prints "closed" and ends
#include "platform/message_box.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "messagebox") == 0) {
        platform::MessageBoxA(argv[3], argv[2], platform::MB_OK);
        std::printf("closed\n");
        return 0;
    }
    for (;;) {
        ::pause();
    }
}

// launch_recorder: stands in for the main program where the control looks
// for it. Run, it records how it was started in "<its own file>.ran"
// (argv[0] and the argument count) and ends; with "--stay" it records
// nothing and waits to be killed, as a running main program would.

#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--stay") {
        for (;;) {
            pause();
        }
    }
    char exe[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) {
        return 1;
    }
    const std::string record = std::string(exe, static_cast<std::size_t>(length)) + ".ran";
    const std::string temporary = record + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) {
        return 1;
    }
    std::fprintf(file, "argv0=%s\nargc=%d\n", argv[0], argc);
    std::fclose(file);
    return std::rename(temporary.c_str(), record.c_str()) == 0 ? 0 : 1;
}

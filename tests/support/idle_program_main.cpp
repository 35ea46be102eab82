// A program that does nothing until it is ended: a stand-in for an installed
// program file that runs while the updater replaces it (the real programs of
// a sanitizer build are larger than any file the updater takes).
#include <unistd.h>

int main() {
    for (;;) {
        pause();
    }
}

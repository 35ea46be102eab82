// A program for the platform tests to start, find and end: it waits until
// it is ended.
#include <unistd.h>

int main() {
    for (;;) {
        ::pause();
    }
}

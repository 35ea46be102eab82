#ifndef KESTROVIA_UPDATER_CONSOLE_H
#define KESTROVIA_UPDATER_CONSOLE_H

#include <string>

namespace updater {

// The updater has no log: it prints short lines to standard output, each
// flushed at once so that whoever watches the stream sees them in order.
void PrintLine(const std::string& text);

}  // namespace updater

#endif

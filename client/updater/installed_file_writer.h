#ifndef KESTROVIA_UPDATER_INSTALLED_FILE_WRITER_H
#define KESTROVIA_UPDATER_INSTALLED_FILE_WRITER_H

#include <cstddef>
#include <string>

namespace updater {

// Replaces one installed file in the working directory with new bytes so
// that the file is always either wholly old or wholly new, whatever fails or
// crashes in between: the bytes go to a temporary file beside it, are flushed
// to the disk, and the temporary file is renamed over the installed one. A
// failed attempt removes its temporary file and leaves the installed file as
// it was.
class InstalledFileWriter {
public:
    // `name` is a plain file name in the working directory. The new file
    // keeps the permission bits (0777) of the regular file it replaces; in
    // place of anything else (nothing, a link) a new program file is
    // executable, any other new file is not.
    InstalledFileWriter(std::string name, bool program_file);

    // One attempt; false when any step failed.
    bool Write(const char* data, std::size_t length) const;

private:
    std::string name_;
    bool program_file_;
};

}  // namespace updater

#endif

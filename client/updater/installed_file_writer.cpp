#include "updater/installed_file_writer.h"

#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace updater {

namespace {

bool WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

InstalledFileWriter::InstalledFileWriter(std::string name, bool program_file)
    : name_(std::move(name)), program_file_(program_file) {}

bool InstalledFileWriter::Write(const char* data, std::size_t length) const {
    // Hidden, and unique per attempt, so that no listed name can be hit.
    std::string temp_name = "." + name_ + ".paldrimex-XXXXXX";
    std::vector<char> temp(temp_name.begin(), temp_name.end());
    temp.push_back('\0');
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    temp_name.assign(temp.data());
    // mkstemp makes the file 0600. The installed file's own mode is read
    // without following a link (a link in the folder could point at any
    // program), and only its permission bits are kept: the new bytes never
    // become setuid or setgid.
    mode_t mode = program_file_ ? 0755 : 0644;
    struct stat installed {};
    if (::lstat(name_.c_str(), &installed) == 0 && S_ISREG(installed.st_mode)) {
        mode = installed.st_mode & 0777;
    }
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, data, length) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && platform::MoveFileEx(temp_name, name_, platform::MOVEFILE_REPLACE_EXISTING);
    if (!ok) {
        std::remove(temp_name.c_str());
        return false;
    }
    // The rename itself reaches the disk with the directory.
    const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace updater

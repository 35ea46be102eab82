#include "support/private_network.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <limits.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

using namespace std::chrono_literals;

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

int ThreadCount() {
    std::istringstream status(ReadFile("/proc/self/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::stoi(line.substr(8));
        }
    }
    return 1;
}

std::string IpCommand() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return "ip";
}

// IPv4 addresses are usable at once, but the test's first bind must not race
// the kernel, so wait until one succeeds.
bool AddressUsable(const char* address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (inet_pton(AF_INET, address, &sa.sin_addr) != 1) {
        return false;
    }
    return WaitUntil(
        [&sa] {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                return false;
            }
            const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
            close(fd);
            return bound;
        },
        2s);
}

bool IsDirectory(const char* path) {
    struct stat st{};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> DefaultTestHosts() {
    return {{kTestHostAddress, "tracker.kestrovia.test"}, {kTestHostAddress, "media.kestrovia.test"}};
}

PrivateNetworkResult EnterPrivateNetwork(const std::vector<std::pair<std::string, std::string>>& hosts) {
    const int threads = ThreadCount();
    if (threads > 1) {
        return {false, "the process already runs " + std::to_string(threads) +
                           " threads and a namespace change reaches only the calling one; enter the private network "
                           "first thing in the test"};
    }
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        return {false, Errno("unshare(CLONE_NEWNET | CLONE_NEWNS)") + " (private networks need root)"};
    }
    // Without this the hosts bind mount would travel back to the shared mount
    // namespace through the propagation of / (systemd makes / shared).
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return {false, Errno("making all mounts private")};
    }
    try {
        // Removed again on return: the bind mount keeps the hosts file alive.
        TempDir dir;
        const std::string batch = dir.File("ip.batch");
        {
            std::ofstream out(batch);
            out << "link set lo up\n"
                   "link add kv0 type veth peer name kv1\n"
                << "addr add " << kTestHostAddress << "/24 dev kv0\n"
                << "link set kv0 up\n"
                   "link set kv1 up\n";
        }
        const std::string ip_output = dir.File("ip.out");
        ChildProcess ip({IpCommand(), "-batch", batch}, {}, ip_output);
        const std::optional<int> rc = ip.WaitExit(10s);
        if (rc != 0) {
            return {false, "ip -batch failed (" + (rc ? "exit " + std::to_string(*rc) : std::string("timeout")) +
                               "): " + ReadFile(ip_output)};
        }
        // Resolving with the address-configured flag ignores loopback: the
        // built-in names resolve only once a non-loopback address is up.
        if (!AddressUsable(kTestHostAddress)) {
            return {false, std::string("address ") + kTestHostAddress + " did not become usable"};
        }

        char name[HOST_NAME_MAX + 1] = {};
        if (gethostname(name, sizeof name - 1) != 0) {
            return {false, Errno("gethostname")};
        }
        const std::string hosts_path = dir.File("hosts");
        {
            std::ofstream out(hosts_path);
            out << "127.0.0.1 localhost\n" << kTestHostAddress << " " << name << "\n";
            for (const auto& [address, host] : hosts) {
                out << address << " " << host << "\n";
            }
            if (!out.flush()) {
                return {false, "cannot write " + hosts_path};
            }
        }
        chmod(hosts_path.c_str(), 0644);
        // A second call in one process finds the hosts file of the first one
        // mounted there, already removed: a bind mount over a removed file
        // fails with ENOENT, so take the old one away first.
        static bool hosts_mounted = false;
        if (hosts_mounted && umount2("/etc/hosts", MNT_DETACH) != 0) {
            return {false, Errno("removing the previous private /etc/hosts")};
        }
        if (mount(hosts_path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
            return {false, Errno("bind-mounting a private /etc/hosts")};
        }
        hosts_mounted = true;
        // A running name service cache would answer from outside the private
        // network; hiding its socket makes the resolver read the files itself.
        for (const char* nscd : {"/run/nscd", "/var/run/nscd"}) {
            if (IsDirectory(nscd) && mount("none", nscd, "tmpfs", 0, "size=16k") != 0) {
                return {false, Errno(std::string("hiding ") + nscd)};
            }
        }
    } catch (const std::exception& e) {
        return {false, std::string("setting up the private network: ") + e.what()};
    }
    return {true, ""};
}

int ConnectRtsp() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(554);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool RtspListens() {
    const int fd = ConnectRtsp();
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

}  // namespace testing_support

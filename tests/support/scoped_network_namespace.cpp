#include "support/scoped_network_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testing_support {

ScopedNetworkNamespace::ScopedNetworkNamespace(const std::string& ns) {
    previous_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (previous_ < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0) {
        const std::string why = std::strerror(errno);
        if (target >= 0) {
            close(target);
        }
        if (previous_ >= 0) {
            close(previous_);
        }
        throw std::runtime_error("cannot enter network namespace " + ns + ": " + why);
    }
    close(target);
}

ScopedNetworkNamespace::~ScopedNetworkNamespace() {
    setns(previous_, CLONE_NEWNET);
    close(previous_);
}

}  // namespace testing_support

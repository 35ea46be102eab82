#ifndef KESTROVIA_TESTS_SUPPORT_SCOPED_NETWORK_NAMESPACE_H
#define KESTROVIA_TESTS_SUPPORT_SCOPED_NETWORK_NAMESPACE_H

#include <string>

namespace testing_support {

// Moves the calling thread into a named network namespace for its lifetime
// and back afterwards. Sockets made meanwhile stay in that namespace, and so
// do processes forked meanwhile (nginx): the other threads are not affected.
class ScopedNetworkNamespace {
public:
    explicit ScopedNetworkNamespace(const std::string& ns);
    ~ScopedNetworkNamespace();

    ScopedNetworkNamespace(const ScopedNetworkNamespace&) = delete;
    ScopedNetworkNamespace& operator=(const ScopedNetworkNamespace&) = delete;

private:
    int previous_ = -1;
};

}  // namespace testing_support

#endif

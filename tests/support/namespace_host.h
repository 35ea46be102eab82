#ifndef KESTROVIA_TESTS_SUPPORT_NAMESPACE_HOST_H
#define KESTROVIA_TESTS_SUPPORT_NAMESPACE_HOST_H

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A second host on the private network (EnterPrivateNetwork): a thread that
// leaves for a network namespace of its own, which is then given the veth
// end kv1 with `address`/24, lo up, and each of `local_routes` (a whole
// subnet, say) taken as its own addresses. Once all that holds, `body` runs
// on that thread: the sockets it makes, the threads it starts and the
// programs it runs belong to this host, and stay there after it returns.
// The destructor sets the flag that `body` is given and joins the thread.
//
// Only what is routed to it reaches this host, so a test may flood or forge
// from it, or take every address of a subnet as a sink, without a datagram
// leaving the test's own namespaces.
class NamespaceHost {
public:
    using Body = std::function<void(const std::atomic<bool>& stop)>;

    NamespaceHost(const std::string& address, const std::vector<std::string>& local_routes, Body body);
    ~NamespaceHost();

    NamespaceHost(const NamespaceHost&) = delete;
    NamespaceHost& operator=(const NamespaceHost&) = delete;

    // True when the namespace and its link were set up; `body` runs only then.
    bool Ok() const { return ok_; }

private:
    void Run(const std::string& address, const std::vector<std::string>& local_routes, const Body& body);

    std::promise<pid_t> tid_;
    std::promise<bool> moved_;
    std::promise<bool> up_;
    std::atomic<bool> stop_{false};
    bool ok_ = false;
    std::thread thread_;  // last: it uses everything above
};

}  // namespace testing_support

#endif

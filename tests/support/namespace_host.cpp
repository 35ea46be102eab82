#include "support/namespace_host.h"

#include "support/child_process.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

namespace testing_support {

namespace {

using namespace std::chrono_literals;

// A program started from a thread runs in that thread's network namespace.
bool RunIp(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess ip(argv);
    return ip.WaitExit(10s) == 0;
}

}  // namespace

NamespaceHost::NamespaceHost(const std::string& address, const std::vector<std::string>& local_routes, Body body) {
    std::future<pid_t> tid = tid_.get_future();
    std::future<bool> up = up_.get_future();
    thread_ = std::thread([this, address, local_routes, body = std::move(body)] { Run(address, local_routes, body); });
    const pid_t id = tid.get();
    if (id <= 0) {
        return;
    }
    // Only from outside: inside, the new namespace cannot see kv1.
    moved_.set_value(RunIp({"link", "set", "kv1", "netns", std::to_string(id)}));
    ok_ = up.get();
}

NamespaceHost::~NamespaceHost() {
    stop_ = true;
    thread_.join();
}

void NamespaceHost::Run(const std::string& address, const std::vector<std::string>& local_routes,
                        const Body& body) {
    if (unshare(CLONE_NEWNET) != 0) {
        tid_.set_value(-1);
        return;
    }
    std::future<bool> moved = moved_.get_future();
    tid_.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
    bool ok = moved.get() && RunIp({"link", "set", "lo", "up"}) &&
              RunIp({"addr", "add", address + "/24", "dev", "kv1"}) && RunIp({"link", "set", "kv1", "up"});
    for (const std::string& route : local_routes) {
        ok = ok && RunIp({"route", "add", "local", route, "dev", "lo"});
    }
    up_.set_value(ok);
    if (ok) {
        body(stop_);
    }
}

}  // namespace testing_support

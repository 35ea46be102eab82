#ifndef KESTROVIA_TESTS_SUPPORT_PRIVATE_NETWORK_H
#define KESTROVIA_TESTS_SUPPORT_PRIVATE_NETWORK_H

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// The non-loopback address of the private network; the built-in host names
// and the machine's own name resolve to it there.
constexpr char kTestHostAddress[] = "10.200.0.1";

struct PrivateNetworkResult {
    bool ok;
    std::string why;  // what failed when !ok, ready for GTEST_SKIP()
};

// {address, name} pairs: the tracker and the media host on kTestHostAddress.
std::vector<std::pair<std::string, std::string>> DefaultTestHosts();

// Moves the calling process into a network namespace and a mount namespace of
// its own: lo up, a veth pair kv0/kv1 with kTestHostAddress/24 on kv0, and a
// private /etc/hosts holding "127.0.0.1 localhost", the machine's host name
// on kTestHostAddress and `hosts`. Programs started afterwards (nginx, the
// kestrovia binary) inherit both namespaces, so tests running in parallel can
// all use the fixed ports. The namespaces end with the process.
//
// Call it first thing in a test case: a namespace change reaches only the
// calling thread, so the process must still be single-threaded (it refuses
// otherwise). Each gtest case runs in a process of its own under ctest; a
// second call in one process simply makes a fresh network.
//
// ok is false, with the reason, when the namespaces cannot be entered
// (no root or CAP_SYS_ADMIN) or set up; the test should then GTEST_SKIP().
PrivateNetworkResult EnterPrivateNetwork(
    const std::vector<std::pair<std::string, std::string>>& hosts /* address, name */ = DefaultTestHosts());

// A TCP connection to the program's RTSP port (554) on loopback, the
// descriptor or -1 while nothing listens there.
int ConnectRtsp();

// Whether the program's RTSP server accepts connections yet; it comes up
// right after the download-task manager's start.
bool RtspListens();

}  // namespace testing_support

#endif

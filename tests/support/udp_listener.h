#ifndef KESTROVIA_TESTS_SUPPORT_UDP_LISTENER_H
#define KESTROVIA_TESTS_SUPPORT_UDP_LISTENER_H

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct Datagram {
    std::vector<std::uint8_t> bytes;
    std::string address;  // dotted IPv4 source address
    std::uint16_t port;   // source port
};

// A plain IPv4 UDP socket bound to `address`:`port`, standing in for a
// tracker or a partner (10.200.0.1:8000 in a private network), or bound to
// 127.0.0.1:0 in unit tests, where Port() tells the port it got. Throws
// std::runtime_error when the address is not dotted IPv4 or cannot be bound.
class UdpListener {
public:
    UdpListener(const std::string& address, std::uint16_t port);
    ~UdpListener();

    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

    std::uint16_t Port() const { return port_; }

    // The next datagram, or nothing when none arrives within `timeout`.
    std::optional<Datagram> Receive(std::chrono::milliseconds timeout);

    // Sends `bytes` as one datagram to the dotted IPv4 `address`; true when
    // the whole datagram was handed to the kernel.
    bool SendTo(const std::vector<std::uint8_t>& bytes, const std::string& address, std::uint16_t port);

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Sends `size` bytes at `data` as one datagram from socket `fd` to `to`, with
// `source` as its source address: one of the host's own (a local route makes
// a whole subnet its own), or any on a socket with IP_FREEBIND and
// IP_TRANSPARENT. sendmsg's result.
ssize_t SendFromAddress(int fd, const void* data, std::size_t size, in_addr source, const sockaddr_in& to);

}  // namespace testing_support

#endif

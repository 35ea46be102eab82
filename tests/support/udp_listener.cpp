#include "support/udp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testing_support {

namespace {

bool ToSockaddr(const std::string& address, std::uint16_t port, sockaddr_in& sa) {
    sa = sockaddr_in{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    return inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1;
}

}  // namespace

UdpListener::UdpListener(const std::string& address, std::uint16_t port) {
    sockaddr_in sa{};
    if (!ToSockaddr(address, port, sa)) {
        throw std::runtime_error("not a dotted IPv4 address: " + address);
    }
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    // No SO_REUSEADDR: with UDP it would let two sockets share the port and
    // hide that the program under test already holds it.
    socklen_t length = sizeof sa;
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
        const std::string why = std::strerror(errno);
        close(fd_);
        throw std::runtime_error("binding UDP " + address + ":" + std::to_string(port) + ": " + why);
    }
    port_ = ntohs(sa.sin_port);
}

UdpListener::~UdpListener() {
    close(fd_);
}

std::optional<Datagram> UdpListener::Receive(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        // 65535 bytes hold the largest IPv4 datagram.
        std::vector<std::uint8_t> buffer(65535);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n =
            recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return std::nullopt;
        }
        buffer.resize(static_cast<std::size_t>(n));
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        return Datagram{std::move(buffer), text, ntohs(from.sin_port)};
    }
}

bool UdpListener::SendTo(const std::vector<std::uint8_t>& bytes, const std::string& address, std::uint16_t port) {
    sockaddr_in to{};
    if (!ToSockaddr(address, port, to)) {
        return false;
    }
    const ssize_t n = sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n >= 0 && static_cast<std::size_t>(n) == bytes.size();
}

ssize_t SendFromAddress(int fd, const void* data, std::size_t size, in_addr source, const sockaddr_in& to) {
    iovec part{const_cast<void*>(data), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&to);
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst = source;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    return sendmsg(fd, &msg, 0);
}

}  // namespace testing_support

#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// A client that stops reading (it failed, or waits for its deadline) must not
// hold the server up for long.
constexpr auto kDrainTimeout = std::chrono::seconds(5);
constexpr std::size_t kRequestMax = 1 << 20;
constexpr char kRequestEnd[] = "\r\n\r\n";

struct SocketName {
    sockaddr_storage address{};
    socklen_t length = sizeof(sockaddr_storage);
};

bool Same(const SocketName& a, const SocketName& b) {
    return a.length == b.length && std::memcmp(&a.address, &b.address, a.length) == 0;
}

bool LocalName(int fd, SocketName& name) {
    name.length = sizeof(name.address);
    return getsockname(fd, reinterpret_cast<sockaddr*>(&name.address), &name.length) == 0;
}

bool PeerName(int fd, SocketName& name) {
    name.length = sizeof(name.address);
    return getpeername(fd, reinterpret_cast<sockaddr*>(&name.address), &name.length) == 0;
}

// The other end of `fd` when it is a socket of this process: its local name
// is our peer's and its peer is us.
struct ClientSocket {
    int fd = -1;
    SocketName local;   // the client's own address
    SocketName remote;  // ours

    bool StillThere() const {
        SocketName l;
        SocketName r;
        return fd >= 0 && LocalName(fd, l) && PeerName(fd, r) && Same(l, local) && Same(r, remote);
    }
};

ClientSocket FindClientSocket(int server_fd) {
    ClientSocket client;
    if (!PeerName(server_fd, client.local) || !LocalName(server_fd, client.remote)) {
        return client;
    }
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return client;
    }
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == server_fd) {
            continue;
        }
        ClientSocket candidate = client;
        candidate.fd = static_cast<int>(fd);
        if (candidate.StillThere()) {
            client = candidate;
            break;
        }
    }
    closedir(dir);
    return client;
}

// True once the client has taken `sent` bytes out of its receive queue, or
// is gone. The kernel's count of bytes received less the queue is what the
// client has read; where that count is missing, an empty queue has to do.
bool ClientHasRead(const ClientSocket& client, std::uint64_t sent) {
    if (!client.StillThere()) {
        return true;
    }
    int queued = 0;
    if (ioctl(client.fd, FIONREAD, &queued) != 0) {
        return true;
    }
    tcp_info info{};
    socklen_t length = sizeof(info);
    if (getsockopt(client.fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
        length >= offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received)) {
        const std::uint64_t received = info.tcpi_bytes_received;
        const auto unread = static_cast<std::uint64_t>(queued);
        return received >= unread && received - unread >= sent;
    }
    return queued == 0;
}

void Reset(int fd) {
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
}

bool SendAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

FakeHttpServer::FakeHttpServer(const std::string& address, unsigned short port) {
    Listen(address, port);
    thread_ = std::thread([this] { Run(); });
}

FakeHttpServer::FakeHttpServer(const std::string& address, unsigned short port, Responder responder)
    : responder_(std::move(responder)) {
    Listen(address, port);
    thread_ = std::thread([this] { Run(); });
}

void FakeHttpServer::Listen(const std::string& address, unsigned short port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        throw std::invalid_argument("not a numeric address: " + address);
    }
    listen_fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    if (listen_fd_ >= 0) {
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    }
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        listen(listen_fd_, 64) != 0) {
        const std::string reason = std::strerror(errno);
        if (listen_fd_ >= 0) {
            ::close(listen_fd_);
        }
        throw std::runtime_error("cannot listen on " + address + ": " + reason);
    }
    SocketName bound;
    LocalName(listen_fd_, bound);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound.address)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&bound.address)->sin6_port);
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
}

FakeHttpServer::~FakeHttpServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stop_fd_, &one, sizeof(one));
    thread_.join();
    for (std::thread& worker : workers_) {
        worker.join();
    }
    ::close(listen_fd_);
    ::close(stop_fd_);
}

void FakeHttpServer::Push(Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.push_back(std::move(script));
}

std::size_t FakeHttpServer::Accepted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

FakeHttpServer::Connection FakeHttpServer::Get(std::size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index < connections_.size() ? connections_[index] : Connection{};
}

bool FakeHttpServer::WaitFinished(std::size_t index, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return index < connections_.size() && connections_[index].finished; });
}

std::vector<std::size_t> FakeHttpServer::EveryByte(std::size_t length) {
    std::vector<std::size_t> splits;
    for (std::size_t i = 1; i < length; ++i) {
        splits.push_back(i);
    }
    return splits;
}

bool FakeHttpServer::Stopping() const {
    pollfd p{stop_fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

void FakeHttpServer::Run() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const Clock::time_point accepted = Clock::now();
        std::size_t index = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            index = connections_.size();
            connections_.emplace_back();
        }
        auto serve = [this, fd, index, accepted] {
            Serve(fd, index, accepted);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                connections_[index].finished = true;
            }
            changed_.notify_all();
        };
        if (responder_) {
            workers_.emplace_back(serve);
        } else {
            serve();
        }
    }
}

void FakeHttpServer::Serve(int fd, std::size_t index, Clock::time_point accepted) {
    Script script;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!scripts_.empty()) {
            script = std::move(scripts_.front());
            scripts_.pop_front();
        }
    }

    // Waits for bytes from the client or the stop; false on the stop.
    auto readable = [&] {
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno == EINTR) {
                continue;
            }
            return fds[1].revents == 0;
        }
    };

    std::string request;
    char buffer[4096];
    if (script.start == Script::Start::ResetOnRequest) {
        if (readable()) {
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n > 0) {
                request.assign(buffer, static_cast<std::size_t>(n));
            }
        }
        Reset(fd);
        ::close(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        connections_[index].request = request;
        return;
    }
    while (request.find(kRequestEnd) == std::string::npos && request.size() < kRequestMax && readable()) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            break;
        }
        request.append(buffer, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_[index].request = request;
    }
    if (responder_) {
        script = responder_(request);
    }

    const ClientSocket client = script.splits.empty() ? ClientSocket{} : FindClientSocket(fd);
    std::size_t sent = 0;
    bool open = true;
    std::vector<std::size_t> ends = script.splits;
    ends.push_back(script.answer.size());
    for (std::size_t end : ends) {
        if (!open || end <= sent || end > script.answer.size()) {
            continue;
        }
        if (sent > 0 && client.fd >= 0) {
            const Clock::time_point give_up = Clock::now() + kDrainTimeout;
            while (!ClientHasRead(client, sent) && Clock::now() < give_up && !Stopping()) {
                std::this_thread::yield();
            }
        }
        open = SendAll(fd, script.answer.data() + sent, end - sent);
        sent = end;
    }

    switch (script.end) {
        case Script::End::Close:
            break;
        case Script::End::Reset:
            Reset(fd);
            break;
        case Script::End::Stall:
            while (readable()) {
                const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
                if (n <= 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    connections_[index].client_closed_after = Clock::now() - accepted;
                    break;
                }
            }
            break;
    }
    ::close(fd);
}

}  // namespace testing_support

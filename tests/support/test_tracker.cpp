#include "support/test_tracker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testing_support {

namespace wire = tracker_wire;

TestTracker::TestTracker(const std::string& address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        throw std::runtime_error("tracker: not a dotted IPv4 address: " + address);
    }
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw std::runtime_error(std::string("tracker: socket: ") + std::strerror(errno));
    }
    socklen_t length = sizeof sa;
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        close(fd_);
        throw std::runtime_error("tracker: binding UDP " + address + ":" + std::to_string(port) + ": " + why);
    }
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

TestTracker::~TestTracker() {
    const char end = 0;
    while (write(wake_[1], &end, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
    close(fd_);
}

void TestTracker::Serve() {
    std::vector<std::uint8_t> buffer(65535);  // the largest IPv4 datagram
    for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (p[1].revents != 0) {
            return;
        }
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n =
            recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
            continue;  // EAGAIN, or an ICMP error of an earlier send
        }
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        Handle(buffer.data(), static_cast<std::size_t>(n), text, ntohs(from.sin_port));
    }
}

void TestTracker::Handle(const std::uint8_t* bytes, std::size_t size, const std::string& address,
                         std::uint16_t port) {
    const wire::Received in = wire::Parse(bytes, size);
    const std::string source = address + ":" + std::to_string(port);
    std::vector<std::uint8_t> answer;
    std::string to_address;
    std::uint16_t to_port = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (in.ping) {
            auto it = std::find_if(peers_.begin(), peers_.end(),
                                   [&](const Peer& p) { return p.peer_id == in.ping->peer_id; });
            if (it == peers_.end()) {
                it = peers_.insert(peers_.end(), Peer{});
                it->peer_id = in.ping->peer_id;
            }
            it->lan_ip = in.ping->lan_ip;
            it->file_ids = in.ping->file_ids;
            it->public_address = address;
            it->public_port = port;
            ++it->pings;
        } else if (in.query) {
            wire::PeerList list;
            list.file_id = in.query->file_id;
            list.public_ip = wire::ParseDotted(address);
            Answer record{in.query->peer_id, in.query->file_id, address, port, {}};
            // The 203 must fit one datagram: each record takes its id plus 15 bytes.
            std::size_t length = wire::kHeadSize + 2 + list.file_id.size() + 4 + 2;
            for (const Peer& p : peers_) {
                const bool holds = std::find(p.file_ids.begin(), p.file_ids.end(), in.query->file_id) != p.file_ids.end();
                if (p.peer_id == in.query->peer_id || !holds) {
                    continue;
                }
                length += 2 + p.peer_id.size() + 13;
                if (length > wire::kDatagramMax || list.peers.size() == 0xFFFF) {
                    break;
                }
                list.peers.push_back({p.peer_id, wire::ParseDotted(p.public_address), p.lan_ip, p.public_port});
                record.listed.push_back(p.peer_id);
            }
            answers_.push_back(record);
            answer = wire::Encode(list);
            to_address = address;
            to_port = port;
        } else if (in.nat_punch) {
            Relay record{in.nat_punch->peer_id, in.nat_punch->partner_id, address, port, false, "", 0};
            const auto partner = std::find_if(peers_.begin(), peers_.end(),
                                              [&](const Peer& p) { return p.peer_id == in.nat_punch->partner_id; });
            if (partner != peers_.end()) {
                record.relayed = true;
                record.partner_address = partner->public_address;
                record.partner_port = partner->public_port;
                answer = wire::Encode(wire::NatPunchRelay{in.nat_punch->peer_id, in.nat_punch->partner_id,
                                                          wire::ParseDotted(address), port});
                to_address = partner->public_address;
                to_port = partner->public_port;
            }
            relays_.push_back(record);
        } else {
            refused_.push_back(source + ": " +
                               (in.error.empty() ? "command " + std::to_string(in.command) + " is not for the tracker"
                                                 : in.error));
        }
    }
    if (!answer.empty()) {
        Send(answer, to_address, to_port);
    }
}

void TestTracker::Send(const std::vector<std::uint8_t>& bytes, const std::string& address, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    // A lost datagram is the program's business to retry, as with a real tracker.
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::vector<TestTracker::Peer> TestTracker::Peers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peers_;
}

std::optional<TestTracker::Peer> TestTracker::FindPeer(const std::string& peer_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Peer& p : peers_) {
        if (p.peer_id == peer_id) {
            return p;
        }
    }
    return std::nullopt;
}

bool TestTracker::Holds(const std::string& peer_id, const std::string& file_id) const {
    const std::optional<Peer> p = FindPeer(peer_id);
    return p && std::find(p->file_ids.begin(), p->file_ids.end(), file_id) != p->file_ids.end();
}

std::vector<TestTracker::Answer> TestTracker::Answers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
}

std::vector<TestTracker::Relay> TestTracker::Relays() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return relays_;
}

std::vector<std::string> TestTracker::Refused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}

}  // namespace testing_support

#ifndef KESTROVIA_TESTS_SUPPORT_TEST_TRACKER_H
#define KESTROVIA_TESTS_SUPPORT_TEST_TRACKER_H

#include "support/tracker_wire.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A tracker for tests, on a UDP socket of its own served by a thread of its
// own (the tracker is outside the system: this is test infrastructure). It
// reads the datagrams with tracker_wire, not with the program's codec.
//
//   200 ping        -> records the sender: peer id, LAN address, file ids,
//                      and the datagram's source as its public address/port
//   202 query       -> 203 to the source: the file id, the source address as
//                      the asker's public address, and every other recorded
//                      peer whose last ping lists the file
//   300 NAT punch   -> 301 to the named partner at the source of its pings:
//                      the 300's two peer ids unchanged, then the asker's
//                      public address and port (the 300's source)
//
// Anything else, or a datagram that tracker_wire refuses, is only recorded
// in Refused(); a 300 naming a partner that never pinged draws no 301.
//
// The socket is made in the constructor, in the network namespace of the
// calling thread, so a test can make the tracker inside another namespace.
class TestTracker {
public:
    struct Peer {
        std::string peer_id;
        std::uint32_t lan_ip = 0;  // host order, as the ping said
        std::vector<std::string> file_ids;
        std::string public_address;  // dotted source of its last ping
        std::uint16_t public_port = 0;
        unsigned pings = 0;
    };
    struct Answer {  // a 202 and the 203 that answered it
        std::string asker_id;
        std::string file_id;
        std::string asker_address;
        std::uint16_t asker_port = 0;
        std::vector<std::string> listed;  // peer ids, in the 203's order
    };
    struct Relay {  // a 300 and the 301 it drew, when it drew one
        std::string asker_id;
        std::string partner_id;
        std::string asker_address;
        std::uint16_t asker_port = 0;
        bool relayed = false;
        std::string partner_address;  // where the 301 went
        std::uint16_t partner_port = 0;
    };

    // Binds `address`:`port` (port 0: one the system picks); throws
    // std::runtime_error when it cannot.
    explicit TestTracker(const std::string& address, std::uint16_t port = 8000);
    ~TestTracker();

    TestTracker(const TestTracker&) = delete;
    TestTracker& operator=(const TestTracker&) = delete;

    std::uint16_t Port() const { return port_; }

    std::vector<Peer> Peers() const;
    std::optional<Peer> FindPeer(const std::string& peer_id) const;
    // The peer's last ping lists `file_id`.
    bool Holds(const std::string& peer_id, const std::string& file_id) const;
    std::vector<Answer> Answers() const;
    std::vector<Relay> Relays() const;
    // "<source>: <why>" for each datagram that was not a tracker command.
    std::vector<std::string> Refused() const;

private:
    void Serve();
    void Handle(const std::uint8_t* bytes, std::size_t size, const std::string& address, std::uint16_t port);
    void Send(const std::vector<std::uint8_t>& bytes, const std::string& address, std::uint16_t port);

    int fd_ = -1;
    int wake_[2] = {-1, -1};  // a pipe that ends the thread
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::vector<Peer> peers_;  // in the order of their first ping
    std::vector<Answer> answers_;
    std::vector<Relay> relays_;
    std::vector<std::string> refused_;

    std::thread thread_;
};

}  // namespace testing_support

#endif

#ifndef KESTROVIA_TESTS_SUPPORT_TRACKER_WIRE_H
#define KESTROVIA_TESTS_SUPPORT_TRACKER_WIRE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The tracker's side of the peer-network datagrams, written from the wire
// layouts alone and sharing nothing with the program's own codec, so that a
// fault there shows as a datagram this side refuses or reads differently.
//
// Every datagram: a 12-byte head, big-endian
//   u16 0 | u32 0 | u16 command id | u32 body length
// then the body; strings are a u16 length and that many bytes, addresses a
// u32 whose first byte is the first number of the dotted form.
//
// This side is stricter than the program has to be: the reserved fields must
// be zero, the body length must be the real one and nothing may follow the
// last field. What the program sends must pass all of that.
namespace testing_support::tracker_wire {

constexpr std::size_t kHeadSize = 12;
constexpr std::size_t kDatagramMax = 49152;

constexpr std::uint16_t kPing = 200;
constexpr std::uint16_t kQuery = 202;
constexpr std::uint16_t kPeerList = 203;
constexpr std::uint16_t kNatPunch = 300;
constexpr std::uint16_t kNatPunchRelay = 301;

struct Ping {  // 200
    std::string peer_id;
    std::uint32_t lan_ip = 0;  // host order
    std::vector<std::string> file_ids;
};

struct Query {  // 202
    std::string peer_id;
    std::string file_id;
};

struct NatPunch {  // 300
    std::string peer_id;
    std::string partner_id;
};

struct ListedPeer {  // one record of a 203
    std::string peer_id;
    std::uint32_t public_ip = 0;  // host order
    std::uint32_t lan_ip = 0;
    std::uint16_t public_port = 0;
};

struct PeerList {  // 203
    std::string file_id;
    std::uint32_t public_ip = 0;  // the asker's, host order
    std::vector<ListedPeer> peers;
};

struct NatPunchRelay {  // 301
    std::string peer_id;
    std::string partner_id;
    std::uint32_t ip = 0;  // host order
    std::uint16_t port = 0;
};

// What a received datagram was; `error` says why it was refused when the
// matching field is empty.
struct Received {
    std::uint16_t command = 0;
    std::optional<Ping> ping;
    std::optional<Query> query;
    std::optional<NatPunch> nat_punch;
    std::optional<PeerList> peer_list;
    std::optional<NatPunchRelay> relay;
    std::string error;
};

// Reads one datagram of any of the five commands; never reads past `size`.
Received Parse(const std::uint8_t* bytes, std::size_t size);

std::vector<std::uint8_t> Encode(const Ping& ping);
std::vector<std::uint8_t> Encode(const Query& query);
std::vector<std::uint8_t> Encode(const NatPunch& punch);
// The two skipped fields of each record are written as zero.
std::vector<std::uint8_t> Encode(const PeerList& list);
std::vector<std::uint8_t> Encode(const NatPunchRelay& relay);

std::uint32_t ParseDotted(const std::string& dotted);  // host order; 0 for a malformed text
std::string Dotted(std::uint32_t address);

}  // namespace testing_support::tracker_wire

#endif

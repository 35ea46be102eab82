#ifndef KESTROVIA_ENGINE_PROTOCOL_PEER_ENTRY_H
#define KESTROVIA_ENGINE_PROTOCOL_PEER_ENTRY_H

#include <cstdint>
#include <string>

// One peer of the tracker's answer (command 203). Addresses are host-order
// u32: a.b.c.d is a << 24 | b << 16 | c << 8 | d. The two wire fields of a
// peer record that nobody interprets are not kept.
struct PeerEntry {
    std::string peer_id;
    std::uint32_t public_ip = 0;
    std::uint32_t lan_ip = 0;
    std::uint16_t public_port = 0;
};

inline bool operator==(const PeerEntry& a, const PeerEntry& b) {
    return a.peer_id == b.peer_id && a.public_ip == b.public_ip && a.lan_ip == b.lan_ip &&
           a.public_port == b.public_port;
}

#endif

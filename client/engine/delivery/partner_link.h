#ifndef KESTROVIA_ENGINE_DELIVERY_PARTNER_LINK_H
#define KESTROVIA_ENGINE_DELIVERY_PARTNER_LINK_H

#include "engine/protocol/peer_entry.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <string>

class CDownloadTaskMgr;
class CmdBuffer;
struct ChunkKey;

constexpr std::uint32_t LINK_NEW = 0;
constexpr std::uint32_t LINK_HANDSHAKING = 1;
constexpr std::uint32_t LINK_CONNECTED = 2;
constexpr std::uint32_t LINK_FAILED = 3;

// After this many retries (twelve attempts in all) a cycle gives up.
constexpr std::uint32_t LINK_MAX_RETRIES = 10;
// A failed link starts a new cycle of attempts this long after giving up.
constexpr long LINK_RETRY_CYCLE_SECONDS = 300;

// The connection to one partner, the same program on another PC: a NAT punch
// request through the tracker (300) and a handshake (211), retried on a
// growing schedule until the partner's own handshake or answer arrives.
//
//   LINK_NEW --Tick: punch + handshake--> LINK_HANDSHAKING
//   LINK_HANDSHAKING --Tick, (attempts + 2) s after the last: punch + handshake, attempts + 1
//   LINK_HANDSHAKING --Tick, more than 10 retries--> LINK_FAILED
//   LINK_FAILED --Tick, 300 s later--> LINK_HANDSHAKING (attempts 0)
//   any --211 or 212 from the partner--> LINK_CONNECTED (endpoint_ = its source)
//
// A link that gives up, or whose back-off ends, while no task lists its
// partner as a candidate has no more use: its Tick says so and the map's walk
// erases it, or a link left by its task would go on with its attempts every
// 300 s for the rest of the run. A connected link stays connected: there is
// no keep-alive and no time-out. Its times are on the engine's whole-second
// UTC clock.
class CPartnerLink {
public:
    // Logs "+++ Create a partner link +++" with the peer id.
    CPartnerLink(const PeerEntry& peer, CDownloadTaskMgr& manager);

    CPartnerLink(const CPartnerLink&) = delete;
    CPartnerLink& operator=(const CPartnerLink&) = delete;

    // False when the link has no more use (see above); it is then left as
    // it was, for the caller to erase.
    bool Tick();

    void SendNatPunch();
    void SendHandShake();
    void SendQueryBitmap(const std::string& file_id);
    // Clears may_request_ first: the partner has one request outstanding
    // until its chunk arrives.
    void SendRequestData(const ChunkKey& key);

    PeerEntry peer_;
    std::uint32_t state_ = LINK_NEW;
    bool may_request_ = true;
    boost::posix_time::ptime last_send_time_;
    boost::posix_time::ptime last_query_time_;
    // Where bitmap queries and data requests go.
    boost::asio::ip::udp::endpoint endpoint_{boost::asio::ip::udp::v4(), 0};
    std::uint32_t attempts_ = 0;

private:
    // The result is ignored: a partner that cannot be reached shows only as
    // the absence of its answer.
    void Send(const CmdBuffer& datagram, const boost::asio::ip::udp::endpoint& to);

    CDownloadTaskMgr& manager_;
};

#endif

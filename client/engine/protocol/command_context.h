#ifndef KESTROVIA_ENGINE_PROTOCOL_COMMAND_CONTEXT_H
#define KESTROVIA_ENGINE_PROTOCOL_COMMAND_CONTEXT_H

#include "engine/base/cmd_buffer.h"
#include "engine/protocol/peer_entry.h"

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// What the commands' own actions reach outside the codec: the task manager
// and its tasks, the chunk cache and the partner-link map. The engine
// implements it over its process-wide objects; the commands that need it take
// it at construction, so the codec itself depends on none of them.
class ICommandContext {
public:
    virtual ~ICommandContext() = default;

    // 203: the manager's public address, always.
    virtual void SetPublicIP(std::uint32_t address) = 0;
    // 203: the tracker's peer list for the task of file_id, when there is one.
    virtual void OnQueryPeers(const std::string& file_id, const std::vector<PeerEntry>& peers) = 0;

    // 211 and 212: the link of peer_id, when there is one, becomes connected
    // at the datagram's source. A handshake never creates a link.
    virtual void OnHandShake(const std::string& peer_id, const boost::asio::ip::udp::endpoint& sender) = 0;

    // 214 and 216 to send, before either is built: the file's size and how
    // many chunk numbers the cache's record of it lists, read without the
    // list, so that the answer's size is known before any work is spent on
    // it. False when the cache has no record of the file.
    virtual bool GetCachedFileExtent(const std::string& file_id, std::uint64_t& file_size,
                                     std::uint32_t& listed_chunks) = 0;

    // 214 to send: the chunk numbers the cache holds of file_id, added to
    // chunks; nothing added when the cache has no record of the file.
    virtual void GetCachedChunks(const std::string& file_id, std::set<std::uint32_t>& chunks) = 0;

    // 214 received from sender: the bitmap of candidate peer_id in the task
    // of file_id, replaced whole, when both exist. The peer id is only the
    // sender's claim: the engine takes it only from that partner's link
    // endpoint.
    virtual void OnBitmap(const std::string& file_id, const std::string& peer_id,
                          const std::set<std::uint32_t>& chunks,
                          const boost::asio::ip::udp::endpoint& sender) = 0;

    // 216 to send: appends the cached chunk to out; false when the cache has
    // none.
    virtual bool GetCachedChunk(const std::string& file_id, std::uint32_t chunk, CmdBuffer& out) = 0;

    // 216 received from sender: the chunk's bytes for the task of file_id.
    // -1 when there is no such task or the sender is not peer_id's link
    // endpoint, otherwise the task's own result (0 stored, -1 not).
    virtual int OnPartnerData(const std::string& file_id, const std::string& peer_id, std::uint32_t chunk,
                              const std::uint8_t* data, std::uint32_t length,
                              const boost::asio::ip::udp::endpoint& sender) = 0;
};

#endif

#ifndef KESTROVIA_ENGINE_DELIVERY_ENGINE_COMMAND_CONTEXT_H
#define KESTROVIA_ENGINE_DELIVERY_ENGINE_COMMAND_CONTEXT_H

#include "engine/protocol/command_context.h"

#include <memory>

class CDownloadTaskMgr;
class CPartnerLink;

// What the received commands act on: the manager's tasks, its cache and its
// partner links. The peer id in a body is only the sender's claim, so what a
// partner's datagram changes is tied to the partner's addresses: a handshake
// connects a link only from the partner's public address as the tracker
// listed it, or from its listed LAN address when its public address is ours
// (ports are not compared: a NAT may change them), and a bitmap or chunk
// counts only from the link's current endpoint.
class EngineCommandContext : public ICommandContext {
public:
    explicit EngineCommandContext(CDownloadTaskMgr& manager) : manager_(manager) {}

    void SetPublicIP(std::uint32_t address) override;
    void OnQueryPeers(const std::string& file_id, const std::vector<PeerEntry>& peers) override;
    void OnHandShake(const std::string& peer_id, const boost::asio::ip::udp::endpoint& sender) override;
    bool GetCachedFileExtent(const std::string& file_id, std::uint64_t& file_size,
                             std::uint32_t& listed_chunks) override;
    void GetCachedChunks(const std::string& file_id, std::set<std::uint32_t>& chunks) override;
    void OnBitmap(const std::string& file_id, const std::string& peer_id, const std::set<std::uint32_t>& chunks,
                  const boost::asio::ip::udp::endpoint& sender) override;
    bool GetCachedChunk(const std::string& file_id, std::uint32_t chunk, CmdBuffer& out) override;
    int OnPartnerData(const std::string& file_id, const std::string& peer_id, std::uint32_t chunk,
                      const std::uint8_t* data, std::uint32_t length,
                      const boost::asio::ip::udp::endpoint& sender) override;

    // A cached chunk that is not what the file holds there (refused to a
    // partner for its length): it leaves the cache, record and bytes, and a
    // task of this installation for the file takes it as missing, to fetch
    // it again when it needs it.
    void DropCachedChunk(const std::string& file_id, std::uint32_t chunk);

    // The link of peer_id when `sender` is its current endpoint, else empty.
    std::shared_ptr<CPartnerLink> LinkAt(const std::string& peer_id,
                                         const boost::asio::ip::udp::endpoint& sender) const;

private:
    CDownloadTaskMgr& manager_;
};

#endif

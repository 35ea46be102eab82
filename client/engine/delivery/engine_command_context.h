#ifndef KESTROVIA_ENGINE_DELIVERY_ENGINE_COMMAND_CONTEXT_H
#define KESTROVIA_ENGINE_DELIVERY_ENGINE_COMMAND_CONTEXT_H

#include "engine/protocol/command_context.h"

class CDownloadTaskMgr;

// What the received commands act on: the manager's tasks and its cache.
class EngineCommandContext : public ICommandContext {
public:
    explicit EngineCommandContext(CDownloadTaskMgr& manager) : manager_(manager) {}

    void SetPublicIP(std::uint32_t address) override;
    void OnQueryPeers(const std::string& file_id, const std::vector<PeerEntry>& peers) override;
    // No partner links are made yet, so a handshake finds no link to connect.
    void OnHandShake(const std::string& peer_id, const boost::asio::ip::udp::endpoint& sender) override;
    void GetCachedChunks(const std::string& file_id, std::set<std::uint32_t>& chunks) override;
    void OnBitmap(const std::string& file_id, const std::string& peer_id,
                  const std::set<std::uint32_t>& chunks) override;
    bool GetCachedChunk(const std::string& file_id, std::uint32_t chunk, CmdBuffer& out) override;
    int OnPartnerData(const std::string& file_id, const std::string& peer_id, std::uint32_t chunk,
                      const std::uint8_t* data, std::uint32_t length) override;

private:
    CDownloadTaskMgr& manager_;
};

#endif

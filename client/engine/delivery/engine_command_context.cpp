#include "engine/delivery/engine_command_context.h"

#include "engine/base/logger.h"
#include "engine/cache/single_dbcache.h"
#include "engine/delivery/download_task.h"
#include "engine/delivery/download_task_mgr.h"
#include "engine/delivery/partner_link.h"
#include "engine/delivery/partner_link_map.h"

using boost::asio::ip::udp;

void EngineCommandContext::SetPublicIP(std::uint32_t address) { manager_.SetPublicIP(address); }

void EngineCommandContext::OnQueryPeers(const std::string& file_id, const std::vector<PeerEntry>& peers) {
    if (auto task = manager_.GetTask(file_id)) {
        task->OnQueryPeers(file_id, peers);
    }
}

void EngineCommandContext::OnHandShake(const std::string& peer_id, const udp::endpoint& sender) {
    const auto link = FindPartnerLink(manager_.PartnerLinks(), peer_id);
    if (!link || !sender.address().is_v4()) {
        return;
    }
    // A LAN address means something only behind our own router: the link
    // sends there only then, and elsewhere any host of our LAN may hold the
    // same private address.
    const std::uint32_t source = sender.address().to_v4().to_uint();
    const bool same_nat = link->peer_.public_ip == manager_.public_ip_;
    if (source != link->peer_.public_ip && !(same_nat && source == link->peer_.lan_ip)) {
        return;
    }
    link->state_ = LINK_CONNECTED;
    link->endpoint_ = sender;
}

bool EngineCommandContext::GetCachedFileExtent(const std::string& file_id, std::uint64_t& file_size,
                                               std::uint32_t& listed_chunks) {
    return manager_.Cache().GetFileExtent(file_id, file_size, listed_chunks);
}

void EngineCommandContext::GetCachedChunks(const std::string& file_id, std::set<std::uint32_t>& chunks) {
    FileInfo info;
    if (manager_.Cache().GetFileInfo(file_id, info)) {
        chunks.insert(info.chunks.begin(), info.chunks.end());
    }
}

void EngineCommandContext::OnBitmap(const std::string& file_id, const std::string& peer_id,
                                    const std::set<std::uint32_t>& chunks, const udp::endpoint& sender) {
    if (!LinkAt(peer_id, sender)) {
        return;
    }
    auto task = manager_.GetTask(file_id);
    if (!task) {
        return;
    }
    const auto candidate = task->candidates_.find(peer_id);
    if (candidate != task->candidates_.end()) {
        candidate->second.bitmap = chunks;
    }
}

bool EngineCommandContext::GetCachedChunk(const std::string& file_id, std::uint32_t chunk, CmdBuffer& out) {
    std::uint32_t length = 0;
    return manager_.Cache().GetChunk(ChunkKey{file_id, chunk}, out, length);
}

void EngineCommandContext::DropCachedChunk(const std::string& file_id, std::uint32_t chunk) {
    if (!manager_.Cache().RemoveChunk(ChunkKey{file_id, chunk})) {
        LogMessage("! ! ! single_dbcache::instance().RemoveChunk failed!" + std::to_string(chunk));
    }
    if (auto task = manager_.GetTask(file_id)) {
        task->OnChunkRemoved(chunk);
    }
}

int EngineCommandContext::OnPartnerData(const std::string& file_id, const std::string& peer_id, std::uint32_t chunk,
                                        const std::uint8_t* data, std::uint32_t length, const udp::endpoint& sender) {
    if (!LinkAt(peer_id, sender)) {
        return -1;
    }
    auto task = manager_.GetTask(file_id);
    return task ? task->OnPartnerData(peer_id, chunk, data, length) : -1;
}

std::shared_ptr<CPartnerLink> EngineCommandContext::LinkAt(const std::string& peer_id,
                                                           const udp::endpoint& sender) const {
    auto link = FindPartnerLink(manager_.PartnerLinks(), peer_id);
    return link && link->endpoint_ == sender ? link : nullptr;
}

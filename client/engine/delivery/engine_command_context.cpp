#include "engine/delivery/engine_command_context.h"

#include "engine/delivery/download_task.h"
#include "engine/delivery/download_task_mgr.h"
#include "engine/cache/single_dbcache.h"

void EngineCommandContext::SetPublicIP(std::uint32_t address) { manager_.SetPublicIP(address); }

void EngineCommandContext::OnQueryPeers(const std::string& file_id, const std::vector<PeerEntry>& peers) {
    if (auto task = manager_.GetTask(file_id)) {
        task->OnQueryPeers(file_id, peers);
    }
}

void EngineCommandContext::OnHandShake(const std::string&, const boost::asio::ip::udp::endpoint&) {}

void EngineCommandContext::GetCachedChunks(const std::string& file_id, std::set<std::uint32_t>& chunks) {
    FileInfo info;
    if (manager_.Cache().GetFileInfo(file_id, info)) {
        chunks.insert(info.chunks.begin(), info.chunks.end());
    }
}

void EngineCommandContext::OnBitmap(const std::string& file_id, const std::string& peer_id,
                                    const std::set<std::uint32_t>& chunks) {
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

int EngineCommandContext::OnPartnerData(const std::string& file_id, const std::string& peer_id, std::uint32_t chunk,
                                        const std::uint8_t* data, std::uint32_t length) {
    auto task = manager_.GetTask(file_id);
    return task ? task->OnPartnerData(peer_id, chunk, data, length) : -1;
}

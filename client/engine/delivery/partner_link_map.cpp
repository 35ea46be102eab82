#include "engine/delivery/partner_link_map.h"

#include "engine/base/logger.h"
#include "engine/delivery/partner_link.h"

PartnerLinkMap& GetPartnerLinkMap() {
    static PartnerLinkMap map;
    return map;
}

std::shared_ptr<CPartnerLink> AddPartnerLink(PartnerLinkMap& map, const PeerEntry& peer, CDownloadTaskMgr& manager) {
    if (map.count(peer.peer_id) != 0) {
        return nullptr;
    }
    auto link = std::make_shared<CPartnerLink>(peer, manager);
    map[peer.peer_id] = link;
    link->Tick();
    LogMessage("! Add a partner link: " + peer.peer_id);
    return link;
}

std::shared_ptr<CPartnerLink> FindPartnerLink(const PartnerLinkMap& map, const std::string& peer_id) {
    const auto it = map.find(peer_id);
    return it == map.end() ? nullptr : it->second;
}

void TickPartnerLinks(PartnerLinkMap& map) {
    for (auto it = map.begin(); it != map.end();) {
        std::shared_ptr<CPartnerLink> link = it->second;
        if (!link) {
            it = map.erase(it);
            continue;
        }
        if (!link->Tick()) {
            LogMessage("-+------+- Delete a partner link that no task lists: " + it->first);
            it = map.erase(it);
            continue;
        }
        ++it;
    }
}

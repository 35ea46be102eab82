#ifndef KESTROVIA_ENGINE_DELIVERY_PARTNER_LINK_MAP_H
#define KESTROVIA_ENGINE_DELIVERY_PARTNER_LINK_MAP_H

#include "engine/protocol/peer_entry.h"

#include <map>
#include <memory>
#include <string>

class CDownloadTaskMgr;
class CPartnerLink;

// The links by the partner's peer id: one link per partner, whatever the
// number of tasks that list it. The map owns the links.
using PartnerLinkMap = std::map<std::string, std::shared_ptr<CPartnerLink>>;

// The program's map, made on first use.
PartnerLinkMap& GetPartnerLinkMap();

// Makes and stores the link of `peer` and runs its first step at once, so
// that the NAT punch request and the first handshake leave now. An empty
// pointer, and nothing done, when the peer id has a link already.
std::shared_ptr<CPartnerLink> AddPartnerLink(PartnerLinkMap& map, const PeerEntry& peer,
                                             CDownloadTaskMgr& manager);

// The link of `peer_id`, or an empty pointer.
std::shared_ptr<CPartnerLink> FindPartnerLink(const PartnerLinkMap& map, const std::string& peer_id);

// One step of every link, in key order; an empty entry is erased, and so is
// a link whose step finds it of no more use.
void TickPartnerLinks(PartnerLinkMap& map);

#endif

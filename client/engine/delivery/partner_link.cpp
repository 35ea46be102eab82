#include "engine/delivery/partner_link.h"

#include "engine/base/logger.h"
#include "engine/base/utc_clock.h"
#include "engine/cache/single_dbcache.h"
#include "engine/delivery/download_task_mgr.h"
#include "engine/delivery/udp_server.h"
#include "engine/protocol/nat_punch_cmd.h"
#include "engine/protocol/send_hand_shake_cmd.h"
#include "engine/protocol/send_query_bitmap_cmd.h"
#include "engine/protocol/send_request_data_cmd.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

namespace asio = boost::asio;
namespace pt = boost::posix_time;
using asio::ip::udp;

CPartnerLink::CPartnerLink(const PeerEntry& peer, CDownloadTaskMgr& manager)
    : peer_(peer), last_send_time_(UtcClock::Now()), last_query_time_(UtcClock::Now()), manager_(manager) {
    LogMessage("+++ Create a partner link +++" + peer_.peer_id);
}

bool CPartnerLink::Tick() {
    const pt::ptime now = UtcClock::Now();
    switch (state_) {
        case LINK_NEW:
            SendNatPunch();
            SendHandShake();
            break;
        case LINK_HANDSHAKING:
            if (attempts_ > LINK_MAX_RETRIES) {
                if (!manager_.ListsCandidate(peer_.peer_id)) {
                    return false;
                }
                state_ = LINK_FAILED;
                last_send_time_ = now;
            } else if (now >= last_send_time_ + pt::seconds(static_cast<long>(attempts_) + 2)) {
                SendNatPunch();
                SendHandShake();
                ++attempts_;
            }
            break;
        case LINK_FAILED:
            if (now >= last_send_time_ + pt::seconds(LINK_RETRY_CYCLE_SECONDS)) {
                if (!manager_.ListsCandidate(peer_.peer_id)) {
                    return false;
                }
                state_ = LINK_HANDSHAKING;
                attempts_ = 0;
            }
            break;
        default:  // LINK_CONNECTED stays so
            break;
    }
    return true;
}

void CPartnerLink::Send(const CmdBuffer& datagram, const udp::endpoint& to) {
    if (manager_.udp_server_ && datagram.Size() > 0) {
        manager_.udp_server_->SendTo(datagram.Data(), datagram.Size(), to);
    }
}

void CPartnerLink::SendNatPunch() {
    TNatPunchCmdBody body;
    body.peer_id = manager_.peer_id_;
    body.partner_id = peer_.peer_id;
    CNatPunchCmd punch(body);
    if (punch.Process() == 0) {
        Send(punch.buffer_, manager_.tracker_endpoint_);
    }
    LogMessage("Send CNatPunchCmd notify handshake to tracker.");
}

void CPartnerLink::SendHandShake() {
    CSendHandShakeCmd handshake(manager_.peer_id_);
    // Behind the same public address the partner is reached on the LAN, at
    // the default port whatever port it really uses: the NAT would not loop
    // the datagram back in.
    const bool same_nat = peer_.public_ip == manager_.public_ip_;
    const std::uint32_t address = same_nat ? peer_.lan_ip : peer_.public_ip;
    const std::uint16_t port = same_nat ? UDP_PORT_DEFAULT : peer_.public_port;
    endpoint_ = udp::endpoint(asio::ip::address_v4(address), port);
    if (handshake.Process() == 0) {
        Send(handshake.buffer_, endpoint_);
    }
    LogMessage("=+=+=  [ " + std::to_string(attempts_) + " times ]: Send handshake to partner " + peer_.peer_id +
               " [ " + asio::ip::address_v4(address).to_string() + ": " + std::to_string(port) + " ]");
    state_ = LINK_HANDSHAKING;
    last_send_time_ = UtcClock::Now();
}

void CPartnerLink::SendQueryBitmap(const std::string& file_id) {
    LogMessage("##### 1:  Send CSendQueryBitmapCmd to partner " + peer_.peer_id + " " + file_id);
    CSendQueryBitmapCmd query(manager_.peer_id_, file_id);
    if (query.Process() == 0) {
        Send(query.buffer_, endpoint_);
    }
    last_query_time_ = UtcClock::Now();
}

void CPartnerLink::SendRequestData(const ChunkKey& key) {
    may_request_ = false;
    LogMessage("$$$$$$ 1:  Send CSendRequestDataCmd to partner " + peer_.peer_id + " " + key.file_id + " " +
               std::to_string(key.chunk_index));
    CSendRequestDataCmd request(manager_.peer_id_, key.file_id, key.chunk_index);
    if (request.Process() == 0) {
        Send(request.buffer_, endpoint_);
    }
    last_send_time_ = UtcClock::Now();
}

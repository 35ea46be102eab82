#include "engine/delivery/download_task_mgr.h"

#include "engine/protocol/command_head.h"
#include "engine/delivery/download_task.h"
#include "engine/delivery/host_settings.h"
#include "engine/delivery/partner_link.h"
#include "engine/base/logger.h"
#include "engine/protocol/peer_ping_cmd.h"
#include "engine/protocol/peer_query_cmd.h"
#include "engine/cache/single_dbcache.h"
#include "engine/delivery/udp_server.h"

#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/format.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <exception>
#include <iostream>
#include <sstream>

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

CDownloadTaskMgr& CDownloadTaskMgr::instance() {
    static CDownloadTaskMgr manager(single_dbcache::instance());
    return manager;
}

CDownloadTaskMgr::CDownloadTaskMgr(single_dbcache& cache, PartnerLinkMap& links) : cache_(cache), links_(links) {}

CDownloadTaskMgr::~CDownloadTaskMgr() = default;

bool CDownloadTaskMgr::Init(std::uint16_t port, asio::io_context& io) {
    return Init(port, io, DefaultTrackerHost, TRACKER_PORT);
}

bool CDownloadTaskMgr::Init(std::uint16_t port, asio::io_context& io, const std::string& tracker_host,
                            const std::string& tracker_service) {
    try {
        udp_server_ = std::make_shared<CUdpServer>(io, port, *this);
        udp_server_->StartReceive();
    } catch (const std::exception& e) {
        LogMessage(e.what());
        return false;
    }

    if (!cache_.GetPeerId(peer_id_)) {
        peer_id_ = boost::uuids::to_string(boost::uuids::random_generator()());
        LogMessage((boost::format("Create a peer id : %1%") % peer_id_).str());
        cache_.PutPeerId(peer_id_);
    }
    LogMessage("My peer id is: " + peer_id_);

    try {
        tcp::resolver resolver(io);
        const auto results = resolver.resolve(asio::ip::host_name(), "", tcp::resolver::address_configured);
        for (const auto& entry : results) {
            const asio::ip::address address = entry.endpoint().address();
            if (address.is_v4()) {
                local_ip_ = address.to_v4().to_uint();  // the last IPv4 answer wins
            }
        }
    } catch (const std::exception& e) {
        LogMessage(e.what());
        return false;
    }

    udp::resolver tracker_resolver(io);
    boost::system::error_code ec;
    const auto trackers =
        tracker_resolver.resolve(udp::v4(), tracker_host, tracker_service, udp::resolver::address_configured, ec);
    if (ec || trackers.empty()) {
        LogMessage(ec ? ec.message() : "Host not found");
        return false;
    }
    tracker_endpoint_ = trackers.begin()->endpoint();

    if (!cache_.GetFileList(file_lists_)) {
        LogMessage("Error: Get file lists from dbcache failed!");
    } else {
        std::ostringstream text;
        text << "Get file lists from dbcache: \n ";
        for (const std::string& id : file_lists_) {
            text << id << "\n";
        }
        LogMessage(text.str());
    }
    LogMessage("CDownloadTaskMgr::Init success!");
    return true;
}

void CDownloadTaskMgr::SetPublicIP(std::uint32_t address) {
    public_ip_ = address;
    LogMessage("The public IP is: " + asio::ip::address_v4(address).to_string());
}

void CDownloadTaskMgr::TickTasks() {
    // The next entry is found from the key after each step, so the walk holds
    // no iterator across a step.
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        const std::string file_id = it->first;
        std::shared_ptr<CDownLoadTask> task = it->second;
        if (task) {
            task->Tick();
        }
        it = tasks_.upper_bound(file_id);
    }
}

std::size_t CDownloadTaskMgr::ConnectedPartners(const CDownLoadTask& task) const {
    std::size_t connected = 0;
    for (const auto& candidate : task.candidates_) {
        const auto link = FindPartnerLink(links_, candidate.first);
        if (link && link->state_ == LINK_CONNECTED) {
            ++connected;
        }
    }
    return connected;
}

HttpSourceLookup CDownloadTaskMgr::TaskLookup() {
    return [this](const std::string& file_id) -> std::shared_ptr<HttpSourceListener> { return GetTask(file_id); };
}

void CDownloadTaskMgr::SendToTracker(const std::uint8_t* data, std::uint32_t length) {
    if (udp_server_ && length > 0) {
        udp_server_->SendTo(data, length, tracker_endpoint_);
    }
}

void CDownloadTaskMgr::ping_tracker() {
    std::cout << "--------- ping_tracker --------\n";
    TPeerPingCmdBody body;
    body.peer_id = peer_id_;
    body.lan_ip = local_ip_;
    body.reserved_u8 = 0;
    body.file_ids = file_lists_;
    CPeerPingCmd ping(body);
    if (ping.Process() == 0) {
        SendToTracker(ping.buffer_.Data(), ping.buffer_.Size());
    }
}

void CDownloadTaskMgr::query_peers() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        const std::string file_id = it->first;
        std::shared_ptr<CDownLoadTask> task = it->second;
        it = tasks_.upper_bound(file_id);
        if (!task) {
            continue;
        }
        if (ConnectedPartners(*task) >= MAX_CONNECTED_PARTNERS) {
            continue;
        }
        LogMessage((boost::format("--------- query_peers -------- fileid: %1%)") % file_id).str());
        TPeerQueryCmdBody body;
        body.peer_id = peer_id_;
        body.file_id = file_id;
        CPeerQueryCmd query(body);
        if (query.Process() == 0) {
            SendToTracker(query.buffer_.Data(), query.buffer_.Size());
        }
    }
}

std::shared_ptr<CDownLoadTask> CDownloadTaskMgr::CreateTask(asio::io_context& io, std::uint16_t source_port,
                                                            const std::string& file_id,
                                                            const std::string& source_host) {
    if (tasks_.count(file_id) != 0) {
        return nullptr;
    }
    auto task = std::make_shared<CDownLoadTask>(source_host, io, file_id, source_port, *this);
    tasks_[file_id] = task;
    task->InitFromCache();
    if (file_lists_.insert(file_id).second && !cache_.PutFileList(file_lists_)) {
        LogMessage("Error: Put file lists to dbcache failed!");
    }
    return task;
}

std::shared_ptr<CDownLoadTask> CDownloadTaskMgr::GetTask(const std::string& file_id) const {
    const auto it = tasks_.find(file_id);
    return it == tasks_.end() ? nullptr : it->second;
}

bool CDownloadTaskMgr::ListsCandidate(const std::string& peer_id) const {
    return std::any_of(tasks_.begin(), tasks_.end(), [&](const auto& entry) {
        return entry.second && entry.second->candidates_.count(peer_id) != 0;
    });
}

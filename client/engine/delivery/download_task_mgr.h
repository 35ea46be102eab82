#ifndef KESTROVIA_ENGINE_DELIVERY_DOWNLOAD_TASK_MGR_H
#define KESTROVIA_ENGINE_DELIVERY_DOWNLOAD_TASK_MGR_H

#include "engine/delivery/partner_link_map.h"
#include "engine/http/http_source_listener.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

class CDownLoadTask;
class CUdpServer;
class single_dbcache;

// A task with at least this many connected partners is left out of the peer
// query.
constexpr std::size_t MAX_CONNECTED_PARTNERS = 10;

// The delivery engine's one manager: the UDP server, who this installation is
// on the peer network, where the tracker is, and the download tasks by file
// id. Everything runs on the main thread.
class CDownloadTaskMgr {
public:
    // The program's manager, on the program's cache, made on first use.
    static CDownloadTaskMgr& instance();

    // A manager of its own over a cache of its own, and links of its own
    // when given (tests).
    explicit CDownloadTaskMgr(single_dbcache& cache, PartnerLinkMap& links = GetPartnerLinkMap());
    ~CDownloadTaskMgr();

    CDownloadTaskMgr(const CDownloadTaskMgr&) = delete;
    CDownloadTaskMgr& operator=(const CDownloadTaskMgr&) = delete;

    // Opens the UDP server on `port`, reads or makes the peer id, resolves the
    // local address and the tracker (the built-in host, service "8000") and
    // loads the cached file list. False when the server cannot be opened or an
    // address cannot be resolved.
    bool Init(std::uint16_t port, boost::asio::io_context& io);
    bool Init(std::uint16_t port, boost::asio::io_context& io, const std::string& tracker_host,
              const std::string& tracker_service);

    void SetPublicIP(std::uint32_t address);
    void TickTasks();
    void ping_tracker();
    void query_peers();

    // The new task, or an empty pointer when the file id has one already.
    std::shared_ptr<CDownLoadTask> CreateTask(boost::asio::io_context& io, std::uint16_t source_port,
                                              const std::string& file_id, const std::string& source_host);
    std::shared_ptr<CDownLoadTask> GetTask(const std::string& file_id) const;
    // True when a task lists the peer as a candidate.
    bool ListsCandidate(const std::string& peer_id) const;

    single_dbcache& Cache() { return cache_; }
    // The partner links the tasks and the UDP handlers use.
    PartnerLinkMap& PartnerLinks() { return links_; }
    // How an HTTP request finds its task again when it reports.
    HttpSourceLookup TaskLookup();

    // Read directly by the UDP handlers, the tasks and the media server.
    std::shared_ptr<CUdpServer> udp_server_;
    std::string peer_id_;
    std::uint32_t public_ip_ = 0;  // host byte order
    std::uint32_t local_ip_ = 0;   // host byte order
    boost::asio::ip::udp::endpoint tracker_endpoint_{boost::asio::ip::udp::v4(), 0};
    std::map<std::string, std::shared_ptr<CDownLoadTask>> tasks_;
    std::set<std::string> file_lists_;

private:
    void SendToTracker(const std::uint8_t* data, std::uint32_t length);
    std::size_t ConnectedPartners(const CDownLoadTask& task) const;

    single_dbcache& cache_;
    PartnerLinkMap& links_;
};

#endif

#ifndef KESTROVIA_MEDIA_RTSP_SERVER_H
#define KESTROVIA_MEDIA_RTSP_SERVER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <string>

class CDownloadTaskMgr;
class CRTSPSession;
class CRTSPSessionMgr;

// The program's RTSP port, passed to the server as its service name.
constexpr char RTSP_PORT[] = "554";

// Listens for the player on all local IPv4 addresses and accepts every
// connection into a session of the session set. One session is always made
// ahead of its connection; a failed accept only replaces it. The server
// listens from construction to destruction and lives for the whole run; the
// accept handler holds a plain pointer to it, so it must outlive every run of
// its I/O service.
class CRTSPServer {
public:
    // The program's server: sessions go to CRTSPSessionMgr::instance() and
    // play tasks of CDownloadTaskMgr::instance().
    CRTSPServer(const std::string& port, boost::asio::io_context& io);
    // A server of its own (tests pass "0" and ask LocalPort()).
    CRTSPServer(const std::string& port, boost::asio::io_context& io, CRTSPSessionMgr& sessions,
                CDownloadTaskMgr& tasks);
    ~CRTSPServer();

    CRTSPServer(const CRTSPServer&) = delete;
    CRTSPServer& operator=(const CRTSPServer&) = delete;

    // Makes the next pending session and accepts into it.
    void StartAccept();

    std::uint16_t LocalPort() const;

private:
    void HandleAccept(const std::shared_ptr<CRTSPSession>& session, const boost::system::error_code& error);

    boost::asio::io_context& io_service_;
    CRTSPSessionMgr& sessions_;
    CDownloadTaskMgr& tasks_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<CRTSPSession> pending_;
};

#endif

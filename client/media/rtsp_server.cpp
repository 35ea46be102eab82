#include "media/rtsp_server.h"

#include "engine/delivery/download_task_mgr.h"
#include "media/rtsp_session.h"
#include "media/rtsp_session_mgr.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr char kListenHost[] = "0.0.0.0";

}  // namespace

CRTSPServer::CRTSPServer(const std::string& port, asio::io_context& io)
    : CRTSPServer(port, io, CRTSPSessionMgr::instance(), CDownloadTaskMgr::instance()) {}

CRTSPServer::CRTSPServer(const std::string& port, asio::io_context& io, CRTSPSessionMgr& sessions,
                         CDownloadTaskMgr& tasks)
    : io_service_(io), sessions_(sessions), tasks_(tasks), acceptor_(io) {
    // Each step throws the network library's error named after it ("resolve",
    // "open", "set_option", "bind", "listen"); start-up ends the program then.
    tcp::resolver resolver(io);
    const tcp::endpoint endpoint = resolver.resolve(kListenHost, port).begin()->endpoint();
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    StartAccept();
}

CRTSPServer::~CRTSPServer() {
    pending_.reset();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
}

void CRTSPServer::StartAccept() {
    pending_ = std::make_shared<CRTSPSession>(io_service_, sessions_, tasks_);
    // The handler keeps the session whose socket the accept fills.
    acceptor_.async_accept(pending_->Socket(), [this, session = pending_](const boost::system::error_code& error) {
        HandleAccept(session, error);
    });
}

std::uint16_t CRTSPServer::LocalPort() const {
    return acceptor_.local_endpoint().port();
}

void CRTSPServer::HandleAccept(const std::shared_ptr<CRTSPSession>& session, const boost::system::error_code& error) {
    if (!acceptor_.is_open()) {
        return;
    }
    if (!error) {
        sessions_.Start(session);
    }
    // A failed accept is neither logged nor counted: a fresh session takes
    // the next connection.
    StartAccept();
}

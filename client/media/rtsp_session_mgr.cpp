#include "media/rtsp_session_mgr.h"

#include "media/rtsp_session.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <utility>

CRTSPSessionMgr& CRTSPSessionMgr::instance() {
    static CRTSPSessionMgr sessions;
    return sessions;
}

CRTSPSessionMgr::CRTSPSessionMgr() = default;

CRTSPSessionMgr::~CRTSPSessionMgr() = default;

void CRTSPSessionMgr::Start(std::shared_ptr<CRTSPSession> session) {
    sessions_.insert(session);
    session->Start();
}

void CRTSPSessionMgr::Stop(std::shared_ptr<CRTSPSession> session) {
    sessions_.erase(session);
    boost::system::error_code ec;
    session->Socket().close(ec);
    if (ec && ec != boost::asio::error::bad_descriptor) {
        throw boost::system::system_error(ec, "close");
    }
}

int CRTSPSessionMgr::Tick() {
    if (sessions_.empty()) {
        return 0;
    }
    // Held for the call: the step may stop the session.
    const std::shared_ptr<CRTSPSession> first = *sessions_.begin();
    return first->Process();
}

void CRTSPSessionMgr::StopAll() {
    auto sessions = std::move(sessions_);
    sessions_.clear();
    for (const auto& session : sessions) {
        boost::system::error_code ignored;
        session->Socket().close(ignored);
    }
}

#ifndef KESTROVIA_MEDIA_RTSP_SESSION_MGR_H
#define KESTROVIA_MEDIA_RTSP_SESSION_MGR_H

#include <cstddef>
#include <memory>
#include <set>

class CRTSPSession;

// The live RTSP sessions. The set owns each session while its connection
// lives; completion handlers hold further references, so a stopped session
// goes only when its last handler has run.
//
// Only the first member (in the order of the shared pointers' ownership
// records: arbitrary, but stable while the set does not change) gets the
// dispatcher's tick, so only it retries a waiting DESCRIBE and pushes data;
// the others answer their requests as they arrive.
//
// Single-threaded: the accepts, the session handlers and the tick all run on
// the main thread's I/O service.
class CRTSPSessionMgr {
public:
    // The program's set, made on first use.
    static CRTSPSessionMgr& instance();

    // A set of its own (tests).
    CRTSPSessionMgr();
    ~CRTSPSessionMgr();

    CRTSPSessionMgr(const CRTSPSessionMgr&) = delete;
    CRTSPSessionMgr& operator=(const CRTSPSessionMgr&) = delete;

    // Adds an accepted session and starts reading its first request.
    void Start(std::shared_ptr<CRTSPSession> session);
    // Removes the session (when it is a member) and closes its connection;
    // its pending operations then complete as aborted. Stopping twice is
    // harmless. A close that fails otherwise throws boost::system::system_error.
    void Stop(std::shared_ptr<CRTSPSession> session);
    // The dispatcher's RTSP duty: 0 without sessions, else the processing
    // step of the first session (exceptions pass to the dispatcher).
    int Tick();

    // Stops every session: the program's wind-down, so that no connection
    // outlives the I/O service it belongs to.
    void StopAll();

    std::size_t Size() const { return sessions_.size(); }

private:
    std::set<std::shared_ptr<CRTSPSession>, std::owner_less<std::shared_ptr<CRTSPSession>>> sessions_;
};

#endif

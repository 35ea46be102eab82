#ifndef KESTROVIA_MEDIA_RTSP_SESSION_H
#define KESTROVIA_MEDIA_RTSP_SESSION_H

#include "media/rtsp_packet.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CDownLoadTask;
class CDownloadTaskMgr;
class CRTSPSessionMgr;
class CmdBuffer;

// Values of CRTSPSession::state_.
constexpr std::uint32_t RTSP_STATE_NONE = 0;           // no request read yet
constexpr std::uint32_t RTSP_STATE_WAITING = 2;        // a request waits for its answer
constexpr std::uint32_t RTSP_STATE_ANSWERED = 3;
constexpr std::uint32_t RTSP_STATE_PLAY_ANSWERED = 4;
constexpr std::uint32_t RTSP_STATE_PAUSE_ANSWERED = 5;

// Values of CRTSPSession::play_state_.
constexpr std::uint32_t RTSP_PLAY_NONE = 0;
constexpr std::uint32_t RTSP_PLAY_PLAYING = 1;  // the tick pushes data
constexpr std::uint32_t RTSP_PLAY_PAUSED = 2;

// Once the packets pushed since a PLAY add up to this much play time, the
// seek burst is over.
constexpr int RTSP_SEEK_BURST_MS = 7000;

// Frames are written synchronously on the main thread, which is what paces
// the push; a player that stops reading but keeps its connection open may
// hold that thread this long before the write counts as failed and the
// session is stopped.
constexpr std::chrono::milliseconds RTSP_FRAME_WRITE_TIMEOUT{5000};

// The interleaved frame's length field is 16 bits wide.
constexpr std::size_t RTSP_MAX_FRAME_PAYLOAD = 0xFFFF;

// One player connection. Reads and answers alternate: a request head is read,
// answered (a DESCRIBE only once the file's task has read the ASF header and
// index), and only then is the next head read. While playing, the tick of the
// session set pushes the file's data packets as RTP in interleaved frames on
// channel 2, written synchronously into the same connection.
//
//   accept -> Start -> HandleRead -> [HandleReadBody] -> Process -> HandleRequest
//                ^                                                  | answer
//                +------------------- HandleWrite <-----------------+
//   tick -> Process: a waiting DESCRIBE again, or push while playing
//
// Every completion handler holds a shared pointer to the session, so it
// lives until the last one has run; its destructor removes the file's task.
// Frames are never written while an answer's asynchronous write is still
// incomplete, so the two never interleave on the wire.
class CRTSPSession : public std::enable_shared_from_this<CRTSPSession> {
public:
    // A session of the program: its set is CRTSPSessionMgr::instance(), its
    // tasks those of CDownloadTaskMgr::instance().
    explicit CRTSPSession(boost::asio::io_context& io);
    // A session stopped through `sessions` and playing tasks of `tasks`.
    CRTSPSession(boost::asio::io_context& io, CRTSPSessionMgr& sessions, CDownloadTaskMgr& tasks);
    ~CRTSPSession();

    CRTSPSession(const CRTSPSession&) = delete;
    CRTSPSession& operator=(const CRTSPSession&) = delete;

    // The server accepts the connection into it; the set closes it.
    boost::asio::ip::tcp::socket& Socket() { return socket_; }

    // Reads the next request head.
    void Start();

    // One processing step: answers a waiting request when it can, otherwise
    // pushes data while playing. -1 unless data was pushed, else the last
    // packet's duration or the reader's -1 or -2. A frame write that fails
    // throws boost::system::system_error ("write").
    int Process();

    // Builds the answer to the waiting request into the answer buffer; false
    // only while a DESCRIBE has to wait for its task.
    bool HandleRequest();

    // How long one frame write may wait for the player (tests shorten it).
    void SetFrameWriteTimeout(std::chrono::milliseconds timeout) { frame_write_timeout_ = timeout; }

private:
    void HandleRead(const boost::system::error_code& error);
    void HandleReadBody(int body_length, const boost::system::error_code& error);
    void HandleWrite(const boost::system::error_code& error);
    // The ordinary end of a read or write: false when the session is to go on.
    bool Failed(const boost::system::error_code& error);
    void StopSelf();
    // The player closed the connection (or it broke).
    bool PeerClosed();

    int OnDescribe(CRTSPPacket& answer);
    int OnSetup(CRTSPPacket& answer);
    int OnGetParameter(CRTSPPacket& answer);
    int OnSetParameter(CRTSPPacket& answer);
    int OnPlay(CRTSPPacket& answer);
    int OnUnsupported(CRTSPPacket& answer);

    // Pushes packets of `task` until one with a duration, or one that cannot
    // be read yet.
    int Push(CDownLoadTask& task);
    // One interleaved frame, written completely or not within the timeout.
    void WriteFrame(const CmdBuffer& rtp);

    boost::asio::io_context& io_service_;
    CRTSPSessionMgr& sessions_;
    CDownloadTaskMgr& tasks_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::streambuf request_buf_;  // bounded: a head must fit RTSP_MAX_HEAD_SIZE
    boost::asio::streambuf answer_buf_;
    CRTSPPacket request_;
    std::array<char, RTSP_MAX_BODY_SIZE> body_area_;
    std::string file_id_;
    std::uint32_t state_ = RTSP_STATE_NONE;
    std::string method_;
    int block_size_ = 0;
    std::uint32_t play_state_ = RTSP_PLAY_NONE;
    bool seek_burst_ = true;
    int seek_duration_ = 0;
    std::chrono::milliseconds frame_write_timeout_ = RTSP_FRAME_WRITE_TIMEOUT;
    bool writing_answer_ = false;  // an answer's asynchronous write has not completed
};

#endif

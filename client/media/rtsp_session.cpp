#include "media/rtsp_session.h"

#include "common/rtsp_vocabulary.h"
#include "engine/base/cmd_buffer.h"
#include "engine/delivery/download_task.h"
#include "engine/delivery/download_task_mgr.h"
#include "engine/delivery/host_settings.h"
#include "engine/base/logger.h"
#include "media/rtsp_session_mgr.h"
#include "media/sdp.h"
#include "media/utility.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <iostream>
#include <istream>
#include <sstream>

namespace asio = boost::asio;
using namespace RtspVocabulary;

namespace {

constexpr char kHeadEnd[] = "\r\n\r\n";
constexpr char kServerName[] = "WMServer/9.1.1.3841";
constexpr char kSessionId[] = "1";
constexpr char kSessionWithTimeout[] = "1;timeout=6000";
constexpr std::uint16_t kSourcePort = 10001;
constexpr std::uint32_t kTaskReady = 6;
constexpr std::uint8_t kFrameMarker = 0x24;  // '$'
constexpr std::uint8_t kDataChannel = 2;     // every frame, whatever SETUP announced

constexpr char kCreateLine[] = "===================   Create a rtsp session! ============";
constexpr char kReleaseLine[] = "===================   Release rtsp session! =================";
constexpr char kSeekBurstLine[] = "#++++++++# seek_duration_ is already enough 8 seconds. ";

// Writes every byte of `parts` into the socket, waiting for room no later
// than `deadline`. The descriptor may be in non-blocking mode for the
// pending asynchronous read: each send is non-blocking, the wait is a poll.
boost::system::error_code WriteWithin(int fd, iovec* parts, std::size_t count,
                                      std::chrono::steady_clock::time_point deadline) {
    while (count > 0) {
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            auto left = static_cast<std::size_t>(sent);
            while (count > 0 && left >= parts->iov_len) {
                left -= parts->iov_len;
                ++parts;
                --count;
            }
            if (count > 0) {
                parts->iov_base = static_cast<char*>(parts->iov_base) + left;
                parts->iov_len -= left;
            }
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return boost::system::error_code(errno, boost::system::system_category());
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return asio::error::timed_out;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        pollfd ready{fd, POLLOUT, 0};
        // A hang-up or an error shows in the next send.
        if (::poll(&ready, 1, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
            return boost::system::error_code(errno, boost::system::system_category());
        }
    }
    return {};
}

// The play time of a Range value: the number behind its first "=" (the whole
// value without one), 0 when none can be read. A time before the start or
// beyond what the index can name is brought into range, so the conversions
// to whole seconds and milliseconds below stay defined.
float RangeStart(const std::string& range) {
    const std::size_t equals = range.find('=');
    std::istringstream in(equals == std::string::npos ? range : range.substr(equals + 1));
    float t = 0.0f;
    if (!(in >> t) || !(t >= 0.0f)) {
        return 0.0f;
    }
    constexpr float kLargest = 4294967040.0f;  // the largest float below 2^32
    return t < kLargest ? t : kLargest;
}

}  // namespace

CRTSPSession::CRTSPSession(asio::io_context& io)
    : CRTSPSession(io, CRTSPSessionMgr::instance(), CDownloadTaskMgr::instance()) {}

CRTSPSession::CRTSPSession(asio::io_context& io, CRTSPSessionMgr& sessions, CDownloadTaskMgr& tasks)
    : io_service_(io), sessions_(sessions), tasks_(tasks), socket_(io), request_buf_(RTSP_MAX_HEAD_SIZE) {
    LogMessage(kCreateLine);
}

CRTSPSession::~CRTSPSession() {
    LogMessage(kReleaseLine);
    // The file's task ends with the session, whichever session made it.
    tasks_.tasks_.erase(file_id_);
}

void CRTSPSession::Start() {
    // The buffer's bound makes a head that does not end within
    // RTSP_MAX_HEAD_SIZE bytes fail the read (not_found), which stops the
    // session.
    asio::async_read_until(socket_, request_buf_, kHeadEnd,
                           [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                               self->HandleRead(error);
                           });
}

bool CRTSPSession::Failed(const boost::system::error_code& error) {
    if (!error) {
        return false;
    }
    // Aborted means this session's own stop closed the socket.
    if (error != asio::error::operation_aborted) {
        StopSelf();
    }
    return true;
}

void CRTSPSession::StopSelf() {
    sessions_.Stop(shared_from_this());
}

bool CRTSPSession::PeerClosed() {
    // A look without taking anything: the waiting request's successors stay
    // for the reads that follow its answer. The end of the player's sending
    // shows even behind bytes it sent before closing, which a peek at the
    // next byte would take for a live connection.
    pollfd peer{socket_.native_handle(), POLLRDHUP, 0};
    const int n = ::poll(&peer, 1, 0);
    if (n < 0) {
        return errno != EINTR;
    }
    return n > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void CRTSPSession::HandleRead(const boost::system::error_code& error) {
    if (Failed(error)) {
        return;
    }
    std::istream input(&request_buf_);
    request_.body.clear();
    const int n = request_.Parse(input);
    if (n == RTSP_PARSE_HEAD_INCOMPLETE || n == RTSP_PARSE_BODY_TOO_LARGE || n == RTSP_PARSE_LINE_TOO_LONG ||
        request_buf_.size() > RTSP_MAX_BODY_SIZE) {
        // A body the area cannot hold, more behind the head than the area
        // takes, or a request line no player sends: the connection cannot be
        // read on without skipping bytes, or is not a player's.
        StopSelf();
        return;
    }
    if (n < 0) {
        Start();  // dropped without an answer
        return;
    }
    if (n == 0) {
        request_.Dump();
        state_ = RTSP_STATE_WAITING;
        Process();
        return;
    }
    const std::size_t body_length = static_cast<std::size_t>(n);
    const std::size_t k = asio::buffer_copy(asio::buffer(body_area_), request_buf_.data());
    request_buf_.consume(k);
    if (k < body_length) {
        asio::async_read(socket_, asio::buffer(body_area_.data() + k, body_length - k),
                         [self = shared_from_this(), n](const boost::system::error_code& e, std::size_t) {
                             self->HandleReadBody(n, e);
                         });
        return;
    }
    // What came behind the body is discarded with it.
    request_.body.assign(body_area_.data(), body_length);
    request_.Dump();
    state_ = RTSP_STATE_WAITING;
    Process();
}

void CRTSPSession::HandleReadBody(int body_length, const boost::system::error_code& error) {
    if (Failed(error)) {
        return;
    }
    request_.body.assign(body_area_.data(), static_cast<std::size_t>(body_length));
    state_ = RTSP_STATE_WAITING;
    Process();
}

void CRTSPSession::HandleWrite(const boost::system::error_code& error) {
    writing_answer_ = false;
    if (Failed(error)) {
        return;
    }
    Start();
}

int CRTSPSession::Process() {
    const std::shared_ptr<CDownLoadTask> task = tasks_.GetTask(file_id_);
    if (task && task->source_failed_) {
        // The step goes on with the closed connection: an answer then fails
        // in HandleWrite, a frame write throws.
        StopSelf();
    }
    int result = -1;
    if (state_ == RTSP_STATE_WAITING) {
        if (HandleRequest()) {
            writing_answer_ = true;
            asio::async_write(socket_, answer_buf_,
                              [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                  self->HandleWrite(error);
                              });
        } else if (PeerClosed()) {
            // No read is pending while a DESCRIBE waits, so nothing else
            // would see a player that gave up; the session and its task
            // would stay for as long as the task is not ready, and as the
            // first of the set keep the tick from every other session.
            StopSelf();
        }
    } else if (play_state_ == RTSP_PLAY_PLAYING && task && !writing_answer_) {
        // Not while an answer is still on its way: when the player lags, the
        // connection is full and the answer's rest waits in the network
        // library, and a frame written now would land inside it.
        result = Push(*task);
    }
    return result;
}

int CRTSPSession::Push(CDownLoadTask& task) {
    int r = 0;
    do {
        CmdBuffer rtp;
        r = task.ReadPacket(rtp);
        if (r < 0) {
            break;
        }
        if (rtp.Size() > RTSP_MAX_FRAME_PAYLOAD) {
            LogMessage("!!! RTP packet of " + std::to_string(rtp.Size()) +
                       " bytes does not fit an interleaved frame, the session is stopped: " + file_id_);
            StopSelf();
            return -1;
        }
        if (seek_burst_) {
            seek_duration_ += r;
        }
        WriteFrame(rtp);
    } while (r == 0);
    if (seek_duration_ >= RTSP_SEEK_BURST_MS) {
        LogMessage(kSeekBurstLine);
        seek_burst_ = false;
        seek_duration_ = 0;
    }
    return r;
}

void CRTSPSession::WriteFrame(const CmdBuffer& rtp) {
    const std::uint32_t n = rtp.Size();
    std::uint8_t head[4] = {kFrameMarker, kDataChannel, static_cast<std::uint8_t>(n >> 8),
                            static_cast<std::uint8_t>(n)};
    iovec parts[2] = {{head, sizeof head}, {const_cast<std::uint8_t*>(rtp.Data()), n}};
    const boost::system::error_code ec =
        WriteWithin(socket_.native_handle(), parts, 2, std::chrono::steady_clock::now() + frame_write_timeout_);
    if (ec == asio::error::timed_out) {
        // A player that keeps its connection but takes no bytes; part of the
        // frame may be out, so the stream cannot go on.
        StopSelf();
    }
    if (ec) {
        throw boost::system::system_error(ec, "write");
    }
}

bool CRTSPSession::HandleRequest() {
    CRTSPPacket answer;
    answer.kind = RTSP_PACKET_ANSWER;
    method_ = request_.GetMethod();
    answer.method = method_;
    if (method_ == "DESCRIBE") {
        if (OnDescribe(answer) == 1) {
            state_ = RTSP_STATE_WAITING;
            return false;
        }
        state_ = RTSP_STATE_ANSWERED;
    } else if (method_ == "SETUP") {
        OnSetup(answer);
        state_ = RTSP_STATE_ANSWERED;
    } else if (method_ == "GET_PARAMETER") {
        OnGetParameter(answer);
        state_ = RTSP_STATE_ANSWERED;
    } else if (method_ == "SET_PARAMETER") {
        OnSetParameter(answer);
        state_ = RTSP_STATE_ANSWERED;
    } else if (method_ == "PAUSE") {
        state_ = RTSP_STATE_PAUSE_ANSWERED;
        play_state_ = RTSP_PLAY_PAUSED;
        answer.SetHeader(HEADER_SERVER, kServerName);
        answer.SetStatusCode("200");
    } else if (method_ == "PLAY") {
        OnPlay(answer);
        state_ = RTSP_STATE_PLAY_ANSWERED;
        play_state_ = RTSP_PLAY_PLAYING;
        seek_duration_ = 0;
        seek_burst_ = true;
    } else if (method_ == "TEARDOWN") {
        // The push, if running, goes on until the player closes.
        state_ = RTSP_STATE_ANSWERED;
        answer.SetHeader(HEADER_SERVER, kServerName);
        answer.SetStatusCode("200");
    } else {
        OnUnsupported(answer);
        state_ = RTSP_STATE_ANSWERED;
    }

    // As parsed, with the blank behind the colon: the answer shows two.
    answer.SetHeader(HEADER_CSEQ, request_.GetHeader(HEADER_CSEQ));
    answer.AddDateHeader();
    const std::string text = answer.Serialize();
    std::ostream(&answer_buf_) << text;
    std::cout << text << '\n';
    LogMessage(text);
    return true;
}

int CRTSPSession::OnDescribe(CRTSPPacket& answer) {
    file_id_ = request_.GetUri();
    std::shared_ptr<CDownLoadTask> task = tasks_.GetTask(file_id_);
    if (!task) {
        task = tasks_.CreateTask(io_service_, kSourcePort, file_id_, DefaultMediaHost);
    }
    if (!task || task->state_ < kTaskReady) {
        return 1;  // asked again on every tick that reaches this session
    }
    answer.SetStatusCode("200");
    answer.SetHeader(HEADER_CONTENT_TYPE, request_.GetHeader(HEADER_ACCEPT));
    answer.SetHeader("Vary", "Accept");
    answer.SetHeader("X-Playlist-Gen-Id", "11");
    answer.SetHeader("X-Broadcast-Id", "0");
    answer.SetHeader(HEADER_SERVER, kServerName);
    answer.SetHeader("Etag", std::to_string(task->file_size_));
    answer.body = BuildSdp(task->asf_header_);
    answer.SetHeader(HEADER_CONTENT_LENGTH, std::to_string(answer.body.size()));
    block_size_ = static_cast<int>(task->asf_header_.file_properties.min_data_packet_size + 20u);
    return 0;
}

int CRTSPSession::OnSetup(CRTSPPacket& answer) {
    const std::string path = request_.GetUri();
    const std::size_t slash = path.rfind('/');
    const std::string track = slash == std::string::npos ? path : path.substr(slash + 1);
    answer.SetHeader(HEADER_SESSION, kSessionWithTimeout);
    // The request's own Transport is not read; all data goes out on channel 2.
    answer.SetHeader(HEADER_TRANSPORT, track.find("video") != std::string::npos
                                           ? "RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=abbb8f22;mode=PLAY"
                                           : "RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=abbb8f22;mode=PLAY");
    answer.SetHeader("Cache-Control",
                     "x-wms-content-size=156710185, max-age=86395, must-revalidate,proxy-revalidate");
    answer.SetHeader(HEADER_BLOCKSIZE, Utility::ToText(block_size_));
    answer.SetStatusCode("200");
    return 0;
}

int CRTSPSession::OnGetParameter(CRTSPPacket& answer) {
    answer.SetHeader(HEADER_SERVER, kServerName);
    answer.SetStatusCode("200");
    return 0;
}

int CRTSPSession::OnSetParameter(CRTSPPacket& answer) {
    answer.SetHeader(HEADER_SESSION, kSessionId);
    answer.SetHeader(HEADER_SERVER, kServerName);
    answer.SetStatusCode("200");
    return 0;
}

int CRTSPSession::OnPlay(CRTSPPacket& answer) {
    const std::string path = request_.GetUri();
    const std::string prefix = request_.GetUrlPrefix();
    const std::shared_ptr<CDownLoadTask> task = tasks_.GetTask(file_id_);
    if (!task) {
        // No DESCRIBE on this connection, or another session on the file
        // ended and took the task with it: nothing to play.
        answer.SetStatusCode("455");
        return -1;
    }
    answer.SetHeader(HEADER_SESSION, kSessionWithTimeout);
    answer.SetHeader("Scale", "1.000");
    answer.SetHeader("Speed", "5.000");
    answer.SetHeader("X-Accelerate-Streaming", "AccelBandwidth=3500000;AccelDuration=18000");
    answer.SetStatusCode("200");
    // Looked up without inserting it: an absent Range is no Range.
    const auto range = request_.headers.find(HEADER_RANGE);
    if (range != request_.headers.end()) {
        answer.SetHeader(HEADER_RANGE, range->second);
        const float t = RangeStart(range->second);
        task->SeekToTime(static_cast<std::uint32_t>(t));
        const std::string rtptime = std::to_string(static_cast<std::uint64_t>(t * 1000.0f));
        answer.SetHeader(HEADER_RTP_INFO, "url=" + prefix + path + "/video;seq=" + std::to_string(task->rtp_seq_) +
                                              ";rtptime=" + rtptime + ",url=" + prefix + path +
                                              "/audio;seq=24749;rtptime=" + rtptime);
    }
    return 0;
}

int CRTSPSession::OnUnsupported(CRTSPPacket& answer) {
    answer.SetStatusCode("405");
    return 0;
}

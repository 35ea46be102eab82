#include "support/rtsp_player.h"

#include "support/asf_file_builder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "kestrovia-test-player";
constexpr const char* kCacheControl =
    "x-wms-content-size=156710185, max-age=86395, must-revalidate,proxy-revalidate";
constexpr const char* kAudioRtpInfoSequence = "24749";


std::string Join(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        out += (out.empty() ? "" : ", ") + name;
    }
    return out;
}

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The play time that the server reads from a Range value: a float from the
// text behind the first "=", 0 when none can be read.
float RangeSeconds(const std::string& range) {
    const std::size_t equals = range.find('=');
    std::istringstream in(equals == std::string::npos ? range : range.substr(equals + 1));
    float seconds = 0;
    if (!(in >> seconds)) {
        seconds = 0;
    }
    return seconds;
}

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// The RTP packet's ASF packet carries the source packet from its send time
// on, without the padding, after a rewritten start: error-correction bytes,
// the two flag bytes, a WORD length, the sequence field. It must sit in the
// source packet with nothing but padding (zeros) after it.
std::string Mismatch(const AsfRtpPacket& rtp, const std::uint8_t* source, std::size_t size) {
    const std::size_t start = rtp.parse_offset + 4u + rtp.sequence_bytes;
    if (rtp.asf_packet.size() < start) {
        return "the packet is shorter than its own head";
    }
    const std::uint8_t* tail = rtp.asf_packet.data() + start;
    const std::size_t length = rtp.asf_packet.size() - start;
    for (std::size_t at = 0; at <= 64 && at + length <= size; ++at) {
        if (std::equal(tail, tail + length, source + at) &&
            std::all_of(source + at + length, source + size, [](std::uint8_t b) { return b == 0; })) {
            return "";
        }
    }
    return "its " + std::to_string(length) + " bytes from the send time on are not the source packet's";
}

}  // namespace

RtspPlayer::RtspPlayer(const std::string& host, unsigned short port, std::chrono::milliseconds connect_timeout) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0) {
        throw std::runtime_error("cannot resolve " + host + ": " + ::gai_strerror(resolved));
    }
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);

    const std::string where = host + ":" + std::to_string(port);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            const int error = errno;
            Close();
            throw std::runtime_error("cannot connect to " + where + ": " + std::strerror(error));
        }
        pollfd poll_fd{fd_, POLLOUT, 0};
        const int ready = ::poll(&poll_fd, 1, static_cast<int>(connect_timeout.count()));
        int error = 0;
        socklen_t length = sizeof error;
        if (ready <= 0) {
            Close();
            throw std::runtime_error("no connection to " + where + " within " +
                                     std::to_string(connect_timeout.count()) + " ms");
        }
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            Close();
            throw std::runtime_error("cannot connect to " + where + ": " + std::strerror(error));
        }
    }
}

RtspPlayer::~RtspPlayer() { Close(); }

void RtspPlayer::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::pair<std::string, unsigned short> RtspPlayer::HostAndPort(const std::string& url) {
    static const std::regex form(R"(^[rR][tT][sS][pP]://([^/:?\s]+)(:([0-9]{1,5}))?(/.*)?$)");
    std::smatch match;
    if (!std::regex_match(url, match, form)) {
        throw std::invalid_argument("not an rtsp://host[:port]/path address: " + url);
    }
    unsigned long port = kDefaultPort;
    if (match[3].matched) {
        port = std::stoul(match[3].str());
        if (port == 0 || port > 65535) {
            throw std::invalid_argument("port out of range in " + url);
        }
    }
    return {match[1].str(), static_cast<unsigned short>(port)};
}

std::int64_t RtspPlayer::FirstPacketNotInSource(const std::vector<std::uint8_t>& source, std::string* why) const {
    const std::uint64_t data = Sdp().Header().object_size + 50;
    const std::uint32_t size = PacketSize();
    for (std::size_t i = 0; i < packets_.size(); ++i) {
        const std::uint64_t at = data + static_cast<std::uint64_t>(i) * size;
        const std::string wrong = at + size > source.size() ? std::string("the source has no such packet")
                                                            : Mismatch(packets_[i].rtp, source.data() + at, size);
        if (!wrong.empty()) {
            if (why != nullptr) {
                *why = "packet " + std::to_string(i) + " (file offset " + std::to_string(at) + "): " + wrong;
            }
            return static_cast<std::int64_t>(i);
        }
    }
    return -1;
}

const SdpDescription& RtspPlayer::Sdp() const {
    if (!sdp_) {
        throw std::logic_error("no session description before DESCRIBE has been answered");
    }
    return *sdp_;
}

const RtspAnswer& RtspPlayer::Describe(const std::string& url) {
    url_ = url;
    return Exchange(Method::Describe, url, "Accept: application/sdp\r\n");
}

const RtspAnswer& RtspPlayer::Setup(const std::string& track_url) {
    const std::size_t slash = track_url.rfind('/');
    const std::string track = slash == std::string::npos ? track_url : track_url.substr(slash + 1);
    const bool video = track.find("video") != std::string::npos;
    std::string headers = std::string("Transport: RTP/AVP/TCP;unicast;interleaved=") + (video ? "0-1" : "2-3") + "\r\n";
    if (!session_.empty()) {
        headers += "Session: " + session_ + "\r\n";
    }
    return Exchange(Method::Setup, track_url, headers);
}

const RtspAnswer& RtspPlayer::Play(const std::string& range) {
    std::string headers = session_.empty() ? "" : "Session: " + session_ + "\r\n";
    if (!range.empty()) {
        headers += "Range: " + range + "\r\n";
    }
    last_range_ = range;
    return Exchange(Method::Play, url_, headers);
}

const RtspAnswer& RtspPlayer::Pause() {
    return Exchange(Method::Pause, url_, session_.empty() ? "" : "Session: " + session_ + "\r\n");
}

const RtspAnswer& RtspPlayer::Teardown() {
    return Exchange(Method::Teardown, url_, session_.empty() ? "" : "Session: " + session_ + "\r\n");
}

const char* RtspPlayer::Name(Method method) {
    static const char* names[] = {"DESCRIBE", "SETUP", "PLAY", "PAUSE", "TEARDOWN"};
    return names[static_cast<std::size_t>(method)];
}

const RtspAnswer& RtspPlayer::Exchange(Method method, const std::string& url, const std::string& extra_headers) {
    if (fd_ < 0 || ended_) {
        throw std::runtime_error(std::string(Name(method)) + ": the connection is closed");
    }
    ++cseq_;
    const std::string request = std::string(Name(method)) + " " + url + " RTSP/1.0\r\n" +
                                "CSeq: " + std::to_string(cseq_) + "\r\n" + extra_headers +
                                "User-Agent: " + kUserAgent + "\r\n\r\n";
    Send(request);

    const std::string what = std::string(Name(method)) + " (CSeq " + std::to_string(cseq_) + ")";
    const std::size_t before = answers_.size();
    waiting_ = true;
    const Clock::time_point deadline = Clock::now() + answer_timeout_;
    while (answers_.size() == before) {
        if (ended_) {
            throw std::runtime_error("the server closed the connection " + Where() + " before answering " + what);
        }
        if (!Receive(deadline)) {
            throw std::runtime_error("no answer to " + what + " within " + std::to_string(answer_timeout_.count()) +
                                     " ms; " + std::to_string(reader_.Buffered()) + " bytes of an incomplete item " +
                                     Where());
        }
    }
    const RtspAnswer& answer = answers_.back();
    try {
        CheckAnswer(method, url, answer);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("answer to " + what + " at stream byte " + std::to_string(answer.stream_offset) +
                                 ": " + error.what());
    }
    HandleItems();
    return answer;
}

void RtspPlayer::CheckAnswer(Method method, const std::string& url, const RtspAnswer& answer) {
    const std::string status = answer.version + " " + answer.status_code + " " + answer.reason;
    if (status != "RTSP/1.0 200 OK") {
        throw std::runtime_error("status line \"" + status + "\", expected \"RTSP/1.0 200 OK\"");
    }

    static const std::vector<std::vector<std::string>> expected_names = {
        {"CSeq", "Content-Length", "Content-Type", "Date", "Etag", "Server", "Vary", "X-Broadcast-Id",
         "X-Playlist-Gen-Id"},
        {"Blocksize", "CSeq", "Cache-Control", "Date", "Session", "Transport"},
        {"CSeq", "Date", "RTP-Info", "Range", "Scale", "Session", "Speed", "X-Accelerate-Streaming"},
        {"CSeq", "Date", "Server"},
        {"CSeq", "Date", "Server"},
    };
    static const std::vector<std::string> resume_names = {"CSeq", "Date", "Scale", "Session", "Speed",
                                                          "X-Accelerate-Streaming"};
    const std::vector<std::string>& names = method == Method::Play && last_range_.empty()
                                                ? resume_names
                                                : expected_names[static_cast<std::size_t>(method)];
    if (answer.HeaderNames() != names) {
        throw std::runtime_error("headers " + Join(answer.HeaderNames()) + ", expected " + Join(names));
    }
    auto expect = [&answer](const std::string& name, const std::string& value) {
        const std::string got = *answer.Header(name);
        if (got != value) {
            throw std::runtime_error("header " + name + " is \"" + got + "\", expected \"" + value + "\"");
        }
    };

    expect("CSeq", std::to_string(cseq_));
    static const std::regex date_form(
        "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3][0-9] [0-9]{4} "
        "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT");
    const std::string date = *answer.Header("Date");
    if (!std::regex_match(date, date_form)) {
        throw std::runtime_error("header Date is \"" + date + "\", not of the form \"Fri, Sep 26 2014 10:11:12 GMT\"");
    }

    switch (method) {
    case Method::Describe: {
        expect("Content-Type", "application/sdp");
        expect("Server", kServerName);
        expect("Vary", "Accept");
        expect("X-Broadcast-Id", "0");
        expect("X-Playlist-Gen-Id", "11");
        expect("Content-Length", std::to_string(answer.body.size()));
        SdpDescription sdp = SdpDescription::Parse(answer.body);
        sdp.CheckLines();
        const AsfHeaderSummary& header = sdp.Header();
        // The Etag is the file's size, which holds at least the header and the data.
        const std::string etag = *answer.Header("Etag");
        const std::uint64_t least =
            header.object_size + 50 + header.data_packets_count * header.min_data_packet_size;
        if (!AllDigits(etag) || etag.size() > 20 || std::stoull(etag) < least) {
            throw std::runtime_error("header Etag is \"" + etag + "\", expected the file size (at least " +
                                     std::to_string(least) + ")");
        }
        sdp_ = std::move(sdp);
        break;
    }
    case Method::Setup: {
        const std::size_t slash = url.rfind('/');
        const std::string track = slash == std::string::npos ? url : url.substr(slash + 1);
        const bool video = track.find("video") != std::string::npos;
        expect("Transport", std::string("RTP/AVP/TCP;unicast;interleaved=") + (video ? "0-1" : "2-3") +
                                ";ssrc=abbb8f22;mode=PLAY");
        expect("Session", kSessionValue);
        expect("Cache-Control", kCacheControl);
        expect("Blocksize", std::to_string(sdp_ ? PacketSize() + 20ull : 0ull));
        session_ = "1";  // the id in front of ";timeout="
        break;
    }
    case Method::Play:
        CheckPlayAnswer(answer, url);
        break;
    case Method::Pause:
        expect("Server", kServerName);
        playing_ = false;
        break;
    case Method::Teardown:
        expect("Server", kServerName);
        break;
    }
}

void RtspPlayer::CheckPlayAnswer(const RtspAnswer& answer, const std::string& url) {
    auto expect = [&answer](const std::string& name, const std::string& value) {
        const std::string got = *answer.Header(name);
        if (got != value) {
            throw std::runtime_error("header " + name + " is \"" + got + "\", expected \"" + value + "\"");
        }
    };
    expect("Session", kSessionValue);
    expect("Scale", "1.000");
    expect("Speed", "5.000");
    expect("X-Accelerate-Streaming", "AccelBandwidth=3500000;AccelDuration=18000");
    if (!last_range_.empty()) {
        expect("Range", last_range_);
        // url=<url>/video;seq=<counter>;rtptime=<T>,url=<url>/audio;seq=24749;rtptime=<T>
        const std::string info = *answer.Header("RTP-Info");
        const std::string video_start = "url=" + url + "/video;seq=";
        std::size_t position = video_start.size();
        std::size_t digits_end = info.find(';', position);
        if (info.compare(0, video_start.size(), video_start) != 0 || digits_end == std::string::npos ||
            !AllDigits(info.substr(position, digits_end - position)) || digits_end - position > 20) {
            throw std::runtime_error("header RTP-Info \"" + info + "\" does not start with \"" + video_start +
                                     "<sequence>;\"");
        }
        const std::uint64_t counter = std::stoull(info.substr(position, digits_end - position));
        // The server multiplies the float play time by 1000 and truncates;
        // in float or in double arithmetic, which differ for times such as 12.7.
        const float seconds = RangeSeconds(last_range_);
        const long long in_double = static_cast<long long>(static_cast<double>(seconds) * 1000.0);
        const long long in_float = static_cast<long long>(seconds * 1000.0f);
        bool matched = false;
        for (const long long rtptime : {in_double, in_float}) {
            const std::string expected = "url=" + url + "/video;seq=" + std::to_string(counter) +
                                         ";rtptime=" + std::to_string(rtptime) + ",url=" + url + "/audio;seq=" +
                                         kAudioRtpInfoSequence + ";rtptime=" + std::to_string(rtptime);
            matched = matched || info == expected;
        }
        if (!matched) {
            throw std::runtime_error("header RTP-Info is \"" + info + "\", expected rtptime " +
                                     std::to_string(in_double) + " on both tracks and the audio seq " +
                                     kAudioRtpInfoSequence);
        }
        const auto announced = static_cast<std::uint16_t>(counter & 0xFFFF);
        if (!packets_.empty() && static_cast<std::uint16_t>(packets_.back().rtp.sequence + 1) != announced) {
            throw std::runtime_error("header RTP-Info announces seq " + std::to_string(counter) +
                                     " (16 bits: " + std::to_string(announced) + ") but the last packet had " +
                                     std::to_string(packets_.back().rtp.sequence));
        }
        next_sequence_ = announced;
    }
    ++play_answers_;
    playing_ = true;
}

void RtspPlayer::Send(const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The server stops reading while it pushes; take what it pushes.
            pollfd poll_fd{fd_, POLLOUT | POLLIN, 0};
            ::poll(&poll_fd, 1, 1000);
            if ((poll_fd.revents & POLLIN) != 0) {
                Receive(Clock::now());
            }
            continue;
        }
        throw std::runtime_error("cannot send the request " + Where() + ": " + std::strerror(errno));
    }
}

bool RtspPlayer::Receive(Clock::time_point deadline) {
    if (ended_) {
        return false;
    }
    pollfd poll_fd{fd_, POLLIN, 0};
    const int ready = ::poll(&poll_fd, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) {
        return true;
    }
    if (ready <= 0) {
        return false;
    }
    std::uint8_t buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, read_size_), 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return true;
        }
        if (errno != ECONNRESET) {
            throw std::runtime_error("cannot read from the server " + Where() + ": " + std::strerror(errno));
        }
    }
    if (n <= 0) {
        ended_ = true;
        if (reader_.Buffered() != 0) {
            throw std::runtime_error("the connection ended " + Where() + " inside an item, " +
                                     std::to_string(reader_.Buffered()) + " bytes short of its end");
        }
        return true;
    }
    bytes_received_ += static_cast<std::uint64_t>(n);
    reader_.Feed(buffer, static_cast<std::size_t>(n));
    HandleItems();
    return true;
}

// Stops behind an answer, so that the answer is checked (and what it announces
// known) before the frames that follow it are.
void RtspPlayer::HandleItems() {
    while (std::optional<InterleavedStreamReader::Item> item = reader_.Next()) {
        if (auto* frame = std::get_if<InterleavedFrame>(&*item)) {
            HandleFrame(std::move(*frame));
            continue;
        }
        RtspAnswer& answer = std::get<RtspAnswer>(*item);
        if (!waiting_) {
            throw std::runtime_error("an answer (status " + answer.status_code + ") at stream byte " +
                                     std::to_string(answer.stream_offset) + " to no request");
        }
        waiting_ = false;
        answers_.push_back(std::move(answer));
        return;
    }
}

void RtspPlayer::HandleFrame(InterleavedFrame frame) {
    const std::string where = "frame at stream byte " + std::to_string(frame.stream_offset) + " (packet " +
                              std::to_string(packets_.size()) + " of the connection): ";
    if (!sdp_) {
        throw std::runtime_error(where + "data before the DESCRIBE answer");
    }
    // The server answers PLAY before its first push and stops pushing once it
    // has read PAUSE, so no frame lies between a PAUSE answer and the next
    // PLAY answer, whenever it is read.
    if (!playing_) {
        throw std::runtime_error(where + (play_answers_ == 0 ? "data before the first PLAY answer"
                                                             : "data after the PAUSE answer, before the next PLAY answer"));
    }
    if (frame.channel != kDataChannel) {
        throw std::runtime_error(where + "channel " + std::to_string(frame.channel) + ", expected " +
                                 std::to_string(kDataChannel));
    }
    ReceivedPacket packet;
    try {
        packet.rtp = AsfRtpPacket::Parse(frame.payload.data(), frame.payload.size(), PacketSize());
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(where + error.what());
    }
    const std::uint16_t sequence = packet.rtp.sequence;
    if (next_sequence_ && sequence != *next_sequence_) {
        throw std::runtime_error(where + "RTP sequence " + std::to_string(sequence) + ", but RTP-Info announced " +
                                 std::to_string(*next_sequence_));
    }
    if (!next_sequence_ && !packets_.empty()) {
        const auto expected = static_cast<std::uint16_t>(packets_.back().rtp.sequence + 1);
        if (sequence != expected) {
            throw std::runtime_error(where + "RTP sequence " + std::to_string(sequence) + " after " +
                                     std::to_string(packets_.back().rtp.sequence) + ", expected " +
                                     std::to_string(expected));
        }
    }
    next_sequence_.reset();
    packet.play_answers_before = play_answers_;
    packet.stream_offset = frame.stream_offset;
    packets_.push_back(std::move(packet));
    if (progress_) {
        progress_(packets_.size(), TotalPackets());
    }
}

void RtspPlayer::ReadPackets(std::size_t count, std::chrono::milliseconds timeout) {
    const std::size_t target = packets_.size() + count;
    const Clock::time_point deadline = Clock::now() + timeout;
    while (packets_.size() < target) {
        if (ended_) {
            throw std::runtime_error("the server closed the connection " + Where() + " after " +
                                     std::to_string(packets_.size()) + " packets, " +
                                     std::to_string(target - packets_.size()) + " short of those awaited");
        }
        if (!Receive(deadline)) {
            throw std::runtime_error("only " + std::to_string(count - (target - packets_.size())) + " of " +
                                     std::to_string(count) + " packets within " + std::to_string(timeout.count()) +
                                     " ms " + Where());
        }
    }
}

std::size_t RtspPlayer::ReadFor(std::chrono::milliseconds duration) {
    const std::size_t before = packets_.size();
    const Clock::time_point deadline = Clock::now() + duration;
    while (!ended_ && Clock::now() < deadline) {
        Receive(deadline);
    }
    return packets_.size() - before;
}

std::size_t RtspPlayer::PlayToEnd(std::chrono::milliseconds timeout, const Progress& progress) {
    return PlayUntilEnd(timeout, 0.0, progress);
}

std::size_t RtspPlayer::PlayToEndPaced(std::chrono::milliseconds timeout, double speed, const Progress& progress) {
    if (!(speed > 0.0)) {
        throw std::invalid_argument("the pace must be above 0");
    }
    return PlayUntilEnd(timeout, speed, progress);
}

void RtspPlayer::SetReceiveBuffer(int bytes) {
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
        throw std::runtime_error(std::string("cannot set the receive buffer: ") + std::strerror(errno));
    }
}

std::size_t RtspPlayer::PlayUntilEnd(std::chrono::milliseconds timeout, double speed, const Progress& progress) {
    const std::uint64_t total = TotalPackets();
    const Clock::time_point deadline = Clock::now() + timeout;
    progress_ = progress;
    if (progress_) {
        progress_(packets_.size(), total);  // those that came with the PLAY answer, or none yet
    }
    struct Reset {
        Progress& progress;
        ~Reset() { progress = nullptr; }
    } reset{progress_};
    // Reads of a whole buffer at once would leave the server blocked for the
    // play time of that buffer and then free it at a stroke.
    struct ReadSize {
        std::size_t& size;
        ~ReadSize() { size = 65536; }
    } read_size{read_size_};
    if (speed > 0.0) {
        read_size_ = 4096;
    }
    std::optional<Clock::time_point> first_played;
    std::uint32_t first_send_time = 0;
    while (packets_.size() < total && !ended_) {
        if (speed > 0.0 && !packets_.empty()) {
            if (!first_played) {
                first_played = Clock::now();
                first_send_time = packets_.front().rtp.send_time;
            }
            // The pace is the workload here, not a wait for something to happen.
            const double media_ms = static_cast<double>(packets_.back().rtp.send_time - first_send_time) / speed;
            const Clock::time_point due =
                *first_played + std::chrono::microseconds(static_cast<long long>(media_ms * 1000.0));
            std::this_thread::sleep_until(std::min(due, deadline));
        }
        if (!Receive(deadline)) {
            throw std::runtime_error("received " + std::to_string(packets_.size()) + " of " + std::to_string(total) +
                                     " packets within " + std::to_string(timeout.count()) + " ms " + Where());
        }
    }
    return packets_.size();
}

std::vector<std::uint8_t> RtspPlayer::AsfFileBytes() const {
    const SdpDescription& sdp = Sdp();
    std::vector<std::vector<std::uint8_t>> restored;
    restored.reserve(packets_.size());
    for (const ReceivedPacket& packet : packets_) {
        restored.push_back(packet.rtp.Restore(PacketSize()));
    }
    return AsfFileBuilder::Build(sdp.HeaderBytes(), sdp.Header(), restored);
}

void RtspPlayer::WriteAsf(const std::string& path) const { AsfFileBuilder::WriteFile(path, AsfFileBytes()); }

std::string RtspPlayer::Where() const {
    return "(after " + std::to_string(bytes_received_) + " bytes received, " + std::to_string(packets_.size()) +
           " packets)";
}

}  // namespace testing_support

// The test player against a scripted server that plays the media server's
// side with bytes built here: answers, a session description carrying an
// ffmpeg-made file's header, and that file's data packets as RTP packets in
// the ASF payload format. The player must accept a correct session, refuse
// each kind of wrong answer or frame with a message that says what and where,
// and write an ASF file that ffprobe reads like the source.
#include "engine/asf/asf_data_object.h"
#include "engine/asf/asf_header.h"
#include "engine/asf/asf_packet.h"
#include "support/asf_rtp_packet.h"
#include "support/child_process.h"
#include "support/count_frames.h"
#include "support/interleaved_stream_reader.h"
#include "support/rtsp_player.h"
#include "support/test_media.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::AsfRtpPacket;
using testing_support::InterleavedFrame;
using testing_support::InterleavedStreamReader;
using testing_support::RtspAnswer;
using testing_support::RtspPlayer;
using testing_support::TestMedia;

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kFirstSequence = 39961;  // where a new task's counter starts
const std::string kFileId = "/media/test.asf";

std::string Str(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// --- the source file, read with the engine's parser ---------------------------

struct Source {
    std::string path;
    Bytes bytes;
    TAsfHeader header{};
    std::uint32_t packet_size = 0;
    std::vector<Bytes> packets;
};

Source LoadSource(const std::string& path) {
    Source source;
    source.path = path;
    source.bytes = TestMedia::ReadBytes(path);
    testing::internal::CaptureStdout();  // the parser echoes what it reads
    const bool header_ok = ParseHeaderObject(source.bytes.data(), source.bytes.size(), source.header);
    const int walk = header_ok ? ParseHeaderObjects(source.bytes.data() + 30, source.header) : -1;
    testing::internal::GetCapturedStdout();
    if (!header_ok || walk != 0) {
        throw std::runtime_error("the source's header does not parse");
    }
    source.packet_size = source.header.file_properties.min_data_packet_size;
    TAsfDataObject data{};
    const std::uint64_t data_start = source.header.object_size;
    if (!ParseDataObjectHeader(source.bytes.data() + data_start, source.bytes.size() - data_start, data)) {
        throw std::runtime_error("the source's data object does not parse");
    }
    for (std::uint64_t i = 0; i < data.total_data_packets; ++i) {
        const std::size_t at = static_cast<std::size_t>(data_start + 50 + i * source.packet_size);
        source.packets.emplace_back(source.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                    source.bytes.begin() + static_cast<std::ptrdiff_t>(at + source.packet_size));
    }
    return source;
}

// --- the server's bytes, built as the media server builds them -----------------

void PutBe(std::string& out, std::uint64_t value, unsigned bytes) {
    for (unsigned i = bytes; i > 0; --i) {
        out.push_back(static_cast<char>(value >> (8 * (i - 1))));
    }
}

// The RTP packet of one data packet: the RTP header, the payload-format
// header and the packet rewritten with a WORD length and without padding.
std::string RtpPacket(const Bytes& packet, std::uint64_t counter) {
    TAsfPacket parsed;
    parsed.data = packet.data();
    parsed.data_length = static_cast<std::uint32_t>(packet.size());
    if (parsed.ParsePacket() != 0) {
        throw std::runtime_error("a source packet does not parse");
    }
    static const unsigned widths[] = {0, 1, 2, 4};
    const std::uint32_t pad = widths[(parsed.length_type_flags >> 3) & 3];
    const std::uint32_t size = parsed.data_length;
    const std::uint32_t length = size - pad - parsed.padding_length + 6;
    std::string out;
    out += '\x80';
    out += '\xE0';
    PutBe(out, counter & 0xFFFF, 2);
    PutBe(out, parsed.send_time, 4);
    PutBe(out, AsfRtpPacket::kSsrc, 4);
    out += parsed.key_frame ? '\xC0' : '\x40';
    PutBe(out, length, 3);
    out.append(packet.begin(), packet.begin() + parsed.parse_offset);
    out += static_cast<char>((parsed.length_type_flags & 0x87) | 0x40);
    out += static_cast<char>(parsed.property_flags);
    out += static_cast<char>((length - 4) & 0xFF);
    out += static_cast<char>(((length - 4) >> 8) & 0xFF);
    out.append(packet.begin() + (parsed.parse_info_length - 6), packet.end() - parsed.padding_length);
    return out;
}

std::string Frame(const std::string& rtp, char channel = '\x02') {
    std::string out = "$";
    out += channel;
    PutBe(out, rtp.size(), 2);
    return out + rtp;
}

std::string DateValue() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[50];
    std::strftime(text, sizeof text, "%a, %b %d %Y %H:%M:%S GMT", &utc);
    return text;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string Answer(const Headers& headers, const std::string& body = "") {
    std::string out = "RTSP/1.0 200 OK\r\n";
    for (const auto& header : headers) {
        out += header.first + ": " + header.second + "\r\n";
    }
    return out + "\r\n" + body;
}

// The request's CSeq echoed with the blank that followed its colon.
std::string Echo(unsigned cseq) { return " " + std::to_string(cseq); }

std::string Seconds(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string Sdp(const TAsfHeader& header) {
    const TAsfFileProperties& fp = header.file_properties;
    const std::vector<std::string> lines = {
        "v=0", "o=- 0 0 IN IP4 127.0.0.1", "s=<No Title>", "c=IN IP4 0.0.0.0",
        "b=AS:" + std::to_string(fp.max_bitrate / 1000 + 1), "a=maxps:" + std::to_string(fp.min_data_packet_size),
        "t=0 0", "a=control:*", "a=etag:{6698DD82-A3E4-CF96-EB46-3B99216F4F50}",
        "a=range:npt=" + Seconds(static_cast<double>(fp.preroll) / 1000.0) + "-" +
            Seconds(static_cast<double>(fp.play_duration) / 10000000.0),
        "a=recvonly", "a=reliable", "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64," + header.header_base64,
        "m=video 0 RTP/AVP 96", "b=AS:212", "b=X-AV:200", "b=RS:0", "b=RR:0", "a=rtpmap:96 x-asf-pf/1000",
        "a=control:video", "a=stream:1", "m=audio 0 RTP/AVP 96 ", "b=AS:67", "b=X-AV:63", "b=RS:0", "b=RR:0",
        "a=rtpmap:96 x-asf-pf/1000", "a=control:audio", "a=stream:2"};
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

// The answers of the server for one file at one address.
struct ServerSide {
    const Source& source;
    std::string url;

    std::string Describe(unsigned cseq) const {
        const std::string body = Sdp(source.header);
        return Answer({{"CSeq", Echo(cseq)},
                       {"Content-Length", std::to_string(body.size())},
                       {"Content-Type", " application/sdp"},
                       {"Date", DateValue()},
                       {"Etag", std::to_string(source.bytes.size())},
                       {"Server", "WMServer/9.1.1.3841"},
                       {"Vary", "Accept"},
                       {"X-Broadcast-Id", "0"},
                       {"X-Playlist-Gen-Id", "11"}},
                      body);
    }
    std::string Setup(unsigned cseq, bool video) const {
        return Answer({{"Blocksize", std::to_string(source.packet_size + 20)},
                       {"CSeq", Echo(cseq)},
                       {"Cache-Control", "x-wms-content-size=156710185, max-age=86395, must-revalidate,proxy-revalidate"},
                       {"Date", DateValue()},
                       {"Session", "1;timeout=6000"},
                       {"Transport", std::string("RTP/AVP/TCP;unicast;interleaved=") + (video ? "0-1" : "2-3") +
                                         ";ssrc=abbb8f22;mode=PLAY"}});
    }
    // `range` empty: a resume without Range. `rtptime` as the server computes it.
    std::string Play(unsigned cseq, const std::string& range, std::uint64_t counter, long long rtptime) const {
        Headers headers = {{"CSeq", Echo(cseq)}, {"Date", DateValue()}};
        if (!range.empty()) {
            const std::string time = std::to_string(rtptime);
            headers.emplace_back("RTP-Info", "url=" + url + "/video;seq=" + std::to_string(counter) + ";rtptime=" + time +
                                                 ",url=" + url + "/audio;seq=24749;rtptime=" + time);
            headers.emplace_back("Range", " " + range);
        }
        headers.insert(headers.end(), {{"Scale", "1.000"},
                                       {"Session", "1;timeout=6000"},
                                       {"Speed", "5.000"},
                                       {"X-Accelerate-Streaming", "AccelBandwidth=3500000;AccelDuration=18000"}});
        return Answer(headers);
    }
    std::string Simple(unsigned cseq) const {  // PAUSE, TEARDOWN
        return Answer({{"CSeq", Echo(cseq)}, {"Date", DateValue()}, {"Server", "WMServer/9.1.1.3841"}});
    }
    std::string Frames(std::size_t first, std::size_t count, std::uint64_t counter) const {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            out += Frame(RtpPacket(source.packets.at(first + i), counter + i));
        }
        return out;
    }
};

// --- a scripted server: one connection, one step per request -------------------

class ScriptedRtspServer {
public:
    struct Step {
        std::string reply;          // written after the request has been read
        bool byte_by_byte = false;  // one write per byte, so the player sees every split
        bool close_instead = false; // close the connection instead of answering
    };

    ScriptedRtspServer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_fd_, 4) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(stop_) != 0) {
            throw std::runtime_error("cannot listen for the scripted server");
        }
        port_ = ntohs(address.sin_port);
    }
    ~ScriptedRtspServer() {
        if (thread_.joinable()) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t n = ::write(stop_[1], &byte, 1);
            thread_.join();
        }
        ::close(listen_fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    unsigned short Port() const { return port_; }
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + kFileId; }

    void Start(std::vector<Step> steps) {
        steps_ = std::move(steps);
        thread_ = std::thread([this] { Run(); });
    }
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    // Waits for `fd` to be readable; false when the test is ending.
    bool Wait(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
        }
        return (fds[1].revents & POLLIN) == 0;
    }

    void Run() {
        if (!Wait(listen_fd_)) {
            return;
        }
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string received;
        bool closed = false;
        for (const Step& step : steps_) {
            std::size_t end;
            while ((end = received.find("\r\n\r\n")) == std::string::npos) {
                char buffer[4096];
                if (!Wait(fd)) {
                    ::close(fd);
                    return;
                }
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                received.append(buffer, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(received.substr(0, end + 4));
            }
            received.erase(0, end + 4);
            if (step.close_instead) {
                closed = true;
                break;
            }
            const std::size_t piece = step.byte_by_byte ? 1 : step.reply.size();
            for (std::size_t at = 0; at < step.reply.size(); at += piece) {
                if (::send(fd, step.reply.data() + at, std::min(piece, step.reply.size() - at), MSG_NOSIGNAL) < 0) {
                    break;
                }
            }
        }
        // Keep the connection until the player closes it (or the test ends).
        char buffer[4096];
        while (!closed && Wait(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    }

    int listen_fd_ = -1;
    int stop_[2] = {-1, -1};
    unsigned short port_ = 0;
    std::vector<Step> steps_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// The error text of what `action` throws; empty when it throws nothing.
std::string Thrown(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// One ffmpeg-made file for the session tests.
class RtspPlayerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!TestMedia::ToolsAvailable()) {
            return;
        }
        media_ = new TestMedia();
        testing_support::AsfMediaOptions options;
        options.duration_seconds = 3;
        source_ = new Source(LoadSource(media_->MakeAsf(options)));
    }
    static void TearDownTestSuite() {
        delete source_;
        delete media_;
        source_ = nullptr;
        media_ = nullptr;
    }
    void SetUp() override {
        if (source_ == nullptr) {
            GTEST_SKIP() << "ffmpeg and ffprobe are not on PATH";
        }
        ASSERT_GE(source_->packets.size(), 20u);
    }

    static TestMedia* media_;
    static Source* source_;
};

TestMedia* RtspPlayerTest::media_ = nullptr;
Source* RtspPlayerTest::source_ = nullptr;

// Where the seek of the standard session lands (the packet the index would give).
constexpr std::size_t kSeekPacket = 12;

// DESCRIBE, SETUP video and audio, PLAY from 0 (two frames behind its answer),
// PAUSE (two frames pushed before its answer, the whole reply byte by byte),
// PLAY to resume (two frames), PLAY with a Range while playing (one frame
// before its answer, two from the seek point behind it), TEARDOWN (one frame
// before the answer and one after it: the push goes on).
std::vector<ScriptedRtspServer::Step> StandardSteps(const ServerSide& server) {
    const std::uint64_t c = kFirstSequence;
    return {
        {server.Describe(1)},
        {server.Setup(2, true)},
        {server.Setup(3, false)},
        {server.Play(4, "npt=0.000-", c, 0) + server.Frames(0, 2, c)},
        {server.Frames(2, 2, c + 2) + server.Simple(5), true},
        {server.Play(6, "", 0, 0) + server.Frames(4, 2, c + 4)},
        {server.Frames(6, 1, c + 6) + server.Play(7, "npt=1.000-", c + 7, 1000) + server.Frames(kSeekPacket, 2, c + 7)},
        {server.Frames(kSeekPacket + 2, 1, c + 9) + server.Simple(8) + server.Frames(kSeekPacket + 3, 1, c + 10)},
    };
}

// Reads until the connection has brought `total` packets.
void ReadTo(RtspPlayer& player, std::size_t total) {
    if (player.Packets().size() < total) {
        player.ReadPackets(total - player.Packets().size(), 10s);
    }
}

void StandardSession(RtspPlayer& player, const std::string& url) {
    player.SetAnswerTimeout(10s);
    player.Describe(url);
    player.Setup(url + "/video");
    player.Setup(url + "/audio");
    player.Play();
    ReadTo(player, 2);
    player.Pause();
    player.Play("");
    ReadTo(player, 6);
    player.Play("npt=1.000-");
    ReadTo(player, 9);
    player.Teardown();
    ReadTo(player, 11);
    player.Close();
}

TEST_F(RtspPlayerTest, AcceptsAWholeSessionWithFramesBetweenTheAnswers) {
    ScriptedRtspServer server;
    const ServerSide side{*source_, server.Url()};
    server.Start(StandardSteps(side));
    RtspPlayer player("127.0.0.1", server.Port());
    StandardSession(player, server.Url());

    // The packets in their order, each with the PLAY answers seen before it.
    const std::vector<std::size_t> numbers = {0, 1, 2, 3, 4, 5, 6, kSeekPacket, kSeekPacket + 1, kSeekPacket + 2,
                                              kSeekPacket + 3};
    const std::vector<std::size_t> plays = {1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3};
    ASSERT_EQ(player.Packets().size(), numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const RtspPlayer::ReceivedPacket& got = player.Packets()[i];
        const std::string rtp = RtpPacket(source_->packets[numbers[i]], kFirstSequence + i);
        EXPECT_EQ(got.rtp.sequence, kFirstSequence + i) << i;
        EXPECT_EQ(Str(got.rtp.asf_packet), rtp.substr(16)) << i;
        EXPECT_EQ(got.play_answers_before, plays[i]) << i;
        // The restored packet is the source's own for an ffmpeg-made file.
        EXPECT_EQ(got.rtp.Restore(source_->packet_size), source_->packets[numbers[i]]) << i;
    }
    EXPECT_EQ(player.Sdp().HeaderBytes(), Bytes(source_->bytes.begin(), source_->bytes.begin() + 
                                                static_cast<std::ptrdiff_t>(source_->header.object_size)));
    EXPECT_EQ(player.TotalPackets(), source_->packets.size());

    // What the player sent.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return server.Requests().size() == 8; }, 5s));
    const std::vector<std::string> requests = server.Requests();
    const std::string url = server.Url();
    const std::vector<std::string> lines = {
        "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n",
        "SETUP " + url + "/video RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n",
        "SETUP " + url + "/audio RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: 1\r\n",
        "PLAY " + url + " RTSP/1.0\r\nCSeq: 4\r\nSession: 1\r\nRange: npt=0.000-\r\n",
        "PAUSE " + url + " RTSP/1.0\r\nCSeq: 5\r\nSession: 1\r\n",
        "PLAY " + url + " RTSP/1.0\r\nCSeq: 6\r\nSession: 1\r\nUser-Agent",
        "PLAY " + url + " RTSP/1.0\r\nCSeq: 7\r\nSession: 1\r\nRange: npt=1.000-\r\n",
        "TEARDOWN " + url + " RTSP/1.0\r\nCSeq: 8\r\nSession: 1\r\n",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(requests[i].compare(0, lines[i].size(), lines[i]), 0) << requests[i];
    }
}

TEST_F(RtspPlayerTest, SequenceNumbersWrapAfter65535) {
    ScriptedRtspServer server;
    const ServerSide side{*source_, server.Url()};
    const std::uint64_t counter = 65534;  // RTP-Info gives the whole counter
    server.Start({{side.Describe(1)},
                  {side.Setup(2, true)},
                  {side.Setup(3, false)},
                  {side.Play(4, "npt=0.000-", counter, 0) + side.Frames(0, 4, counter)}});
    RtspPlayer player("127.0.0.1", server.Port());
    player.Describe(server.Url());
    player.Setup(server.Url() + "/video");
    player.Setup(server.Url() + "/audio");
    player.Play();
    ReadTo(player, 4);
    std::vector<unsigned> sequences;
    for (const auto& packet : player.Packets()) {
        sequences.push_back(packet.rtp.sequence);
    }
    EXPECT_EQ(sequences, (std::vector<unsigned>{65534, 65535, 0, 1}));
}

// Each case spoils the second frame of a session that is otherwise correct.
struct FrameCase {
    const char* name;
    std::function<void(std::string& frame)> spoil;  // the whole frame, '$' at 0, RTP byte i at 4 + i
    const char* message;
};

void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

// Sets the 3-byte L and the packet's WORD length to agree with a changed size.
void FixLengths(std::string& frame) {
    const std::size_t rtp = frame.size() - 4;
    frame[2] = static_cast<char>(rtp >> 8);
    frame[3] = static_cast<char>(rtp & 0xFF);
    const std::size_t asf = rtp - 16;
    frame[4 + 13] = 0;
    frame[4 + 14] = static_cast<char>((asf + 4) >> 8);
    frame[4 + 15] = static_cast<char>((asf + 4) & 0xFF);
    const std::size_t b = (static_cast<unsigned char>(frame[20]) & 0x80) ? 3 : 0;
    frame[20 + b + 2] = static_cast<char>(asf & 0xFF);
    frame[20 + b + 3] = static_cast<char>(asf >> 8);
}

class FrameRejection : public RtspPlayerTest, public testing::WithParamInterface<FrameCase> {};

TEST_P(FrameRejection, RefusesTheFrameSayingWhatIsWrong) {
    ScriptedRtspServer server;
    const ServerSide side{*source_, server.Url()};
    // A packet with several payloads, whose lengths show a cut or an added byte.
    std::size_t several = 1;
    while (several < source_->packets.size() && (source_->packets[several][3] & 0x01) == 0) {
        ++several;
    }
    ASSERT_LT(several, source_->packets.size());
    std::string second = Frame(RtpPacket(source_->packets[several], kFirstSequence + 1));
    GetParam().spoil(second);
    server.Start({{side.Describe(1)},
                  {side.Setup(2, true)},
                  {side.Setup(3, false)},
                  {side.Play(4, "npt=0.000-", kFirstSequence, 0) + side.Frames(0, 1, kFirstSequence) + second}});
    RtspPlayer player("127.0.0.1", server.Port());
    const std::string error = Thrown([&] {
        player.Describe(server.Url());
        player.Setup(server.Url() + "/video");
        player.Setup(server.Url() + "/audio");
        player.Play();
        ReadTo(player, 2);
    });
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
    EXPECT_NE(error.find("packet 1 of the connection"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameRejection,
    testing::Values(
        FrameCase{"wrong_ssrc", [](std::string& f) { f[4 + 11] = '\x23'; },
                  "RTP byte 8: SSRC 0xABBB8F23, expected 0xABBB8F22"},
        FrameCase{"skipped_sequence",
                  [](std::string& f) { f[4 + 3] = static_cast<char>(f[4 + 3] + 1); },
                  "RTP sequence 39963 after 39961, expected 39962"},
        FrameCase{"wrong_L", [](std::string& f) { f[4 + 15] = static_cast<char>(f[4 + 15] + 1); },
                  "RTP byte 13: L = "},
        FrameCase{"wrong_word_length",
                  [](std::string& f) { f[4 + 16 + 3 + 2] = static_cast<char>(f[4 + 16 + 3 + 2] + 1); },
                  "RTP byte 21: packet length field"},
        FrameCase{"version_1", [](std::string& f) { f[4] = '\x40'; }, "RTP byte 0: 0x40, expected 0x80"},
        FrameCase{"payload_type_97", [](std::string& f) { f[5] = '\xE1'; }, "RTP byte 1: 0xE1, expected 0xE0"},
        FrameCase{"marker_clear", [](std::string& f) { f[5] = '\x60'; }, "RTP byte 1: 0x60"},
        FrameCase{"payload_flags_0x41", [](std::string& f) { f[4 + 12] = '\x41'; },
                  "RTP byte 12: payload-format flags 0x41"},
        FrameCase{"key_frame_flag_flipped", [](std::string& f) { f[4 + 12] = static_cast<char>(f[4 + 12] ^ 0x80); },
                  "but the first payload's stream number byte is"},
        FrameCase{"timestamp_not_send_time", [](std::string& f) { f[4 + 7] = static_cast<char>(f[4 + 7] + 1); },
                  "RTP byte 4: timestamp"},
        FrameCase{"padding_field_declared", [](std::string& f) { f[4 + 19] = static_cast<char>(f[4 + 19] | 0x08); },
                  "declare a padding-length field"},
        FrameCase{"channel_0", [](std::string& f) { f[1] = '\x00'; }, "channel 0, expected 2"},
        FrameCase{"last_byte_cut",
                  [](std::string& f) {
                      f.pop_back();
                      FixLengths(f);
                  },
                  "runs past the packet's end"},
        FrameCase{"padding_left_in",
                  [](std::string& f) {
                      f.push_back('\0');
                      FixLengths(f);
                  },
                  "bytes after the last payload"}),
    [](const testing::TestParamInfo<FrameCase>& case_info) { return std::string(case_info.param.name); });

// Each case changes one answer of the standard session (or what follows it).
struct AnswerCase {
    const char* name;
    std::size_t step;
    std::function<void(std::string& reply, const ServerSide& side)> spoil;
    const char* message;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

void Replace(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) {
        throw std::logic_error("no \"" + from + "\" in the reply");
    }
    text.replace(at, from.size(), to);
}

// After a change of the DESCRIBE body, so that the framing still holds.
void FixContentLength(std::string& reply) {
    const std::size_t body = reply.find("\r\n\r\n") + 4;
    const std::size_t value = reply.find("Content-Length: ") + 16;
    const std::size_t value_end = reply.find("\r\n", value);
    reply.replace(value, value_end - value, std::to_string(reply.size() - body));
}

class AnswerRejection : public RtspPlayerTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerRejection, RefusesTheAnswerSayingWhatIsWrong) {
    ScriptedRtspServer server;
    const ServerSide side{*source_, server.Url()};
    std::vector<ScriptedRtspServer::Step> steps = StandardSteps(side);
    if (GetParam().spoil == nullptr) {
        steps.at(GetParam().step).close_instead = true;
    } else {
        GetParam().spoil(steps.at(GetParam().step).reply, side);
    }
    FixContentLength(steps.at(0).reply);
    server.Start(steps);
    RtspPlayer player("127.0.0.1", server.Port());
    const std::string error = Thrown([&] { StandardSession(player, server.Url()); });
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

const std::string kPacketSize = "3200";  // the muxer's default

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerRejection,
    testing::Values(
        AnswerCase{"status_404", 0, [](std::string& r, const ServerSide&) { Replace(r, "200 OK", "404 Not Found"); },
                   "answer to DESCRIBE (CSeq 1) at stream byte 0: status line \"RTSP/1.0 404 Not Found\""},
        AnswerCase{"other_cseq", 1, [](std::string& r, const ServerSide&) { Replace(r, "CSeq:  2", "CSeq:  9"); },
                   "answer to SETUP (CSeq 2) at stream byte"},
        AnswerCase{"no_date", 4, [](std::string& r, const ServerSide&) { Replace(r, "Date: ", "Dote: "); },
                   "headers CSeq, Dote, Server, expected CSeq, Date, Server"},
        AnswerCase{"date_in_another_form", 2,
                   [](std::string& r, const ServerSide&) { Replace(r, " GMT\r\n", " UTC\r\n"); },
                   "header Date is"},
        AnswerCase{"content_type_html", 0,
                   [](std::string& r, const ServerSide&) { Replace(r, "application/sdp", "text/html......"); },
                   "header Content-Type is \"text/html......\", expected \"application/sdp\""},
        AnswerCase{"sdp_bandwidth", 0,
                   [](std::string& r, const ServerSide&) { Replace(r, "b=AS:212\r\nb=X", "b=AS:213\r\nb=X"); },
                   "SDP line 15 is \"b=AS:213\", expected \"b=AS:212\""},
        AnswerCase{"sdp_base64_cut", 0,
                   [](std::string& r, const ServerSide&) { Replace(r, "\r\nm=video", "A\r\nm=video"); },
                   "SDP line 13: "},
        AnswerCase{"sdp_base64_padding", 0,
                   [](std::string& r, const ServerSide&) { Replace(r, "\r\nm=video", "=\r\nm=video"); },
                   "is \"=\" padding"},
        AnswerCase{"sdp_lf_only", 0, [](std::string& r, const ServerSide&) { Replace(r, "t=0 0\r\n", "t=0 0\n\r"); },
                   "SDP line 7 holds a bare CR or LF"},
        AnswerCase{"audio_transport_of_video", 2,
                   [](std::string& r, const ServerSide&) { Replace(r, "interleaved=2-3", "interleaved=0-1"); },
                   "header Transport is"},
        AnswerCase{"blocksize_without_20", 1,
                   [](std::string& r, const ServerSide&) {
                       Replace(r, "Blocksize: " + std::to_string(std::stoul(kPacketSize) + 20),
                               "Blocksize: " + kPacketSize);
                   },
                   "header Blocksize is \"3200\", expected \"3220\""},
        AnswerCase{"session_without_timeout", 3,
                   [](std::string& r, const ServerSide&) { Replace(r, "Session: 1;timeout=6000", "Session: 1"); },
                   "header Session is \"1\""},
        AnswerCase{"rtp_info_sequence", 6,
                   [](std::string& r, const ServerSide&) {
                       Replace(r, "seq=" + std::to_string(kFirstSequence + 7), "seq=" + std::to_string(kFirstSequence + 8));
                   },
                   "header RTP-Info announces seq 39969 (16 bits: 39969) but the last packet had 39967"},
        AnswerCase{"rtp_info_rtptime", 6,
                   [](std::string& r, const ServerSide&) { Replace(r, "rtptime=1000,", "rtptime=1,"); },
                   "expected rtptime 1000 on both tracks"},
        AnswerCase{"range_not_echoed", 3,
                   [](std::string& r, const ServerSide&) { Replace(r, "Range:  npt=0.000-", "Range:  npt=0-"); },
                   "header Range is \"npt=0-\", expected \"npt=0.000-\""},
        AnswerCase{"frame_before_play", 2,
                   [](std::string& r, const ServerSide& s) { r += s.Frames(0, 1, kFirstSequence); },
                   "data before the first PLAY answer"},
        AnswerCase{"frame_after_pause_answer", 4,
                   [](std::string& r, const ServerSide& s) { r += s.Frames(4, 1, kFirstSequence + 4); },
                   "data after the PAUSE answer, before the next PLAY answer"},
        AnswerCase{"answer_to_no_request", 3,
                   [](std::string& r, const ServerSide& s) { r += s.Simple(4); }, "to no request"},
        AnswerCase{"stray_text", 5, [](std::string& r, const ServerSide&) { r += "HTTP/1.1 200 OK\r\n\r\n"; },
                   "neither an interleaved frame ('$') nor an RTSP answer"},
        AnswerCase{"closed_before_the_answer", 3, nullptr, "before answering PLAY (CSeq 4)"}),
    [](const testing::TestParamInfo<AnswerCase>& case_info) { return std::string(case_info.param.name); });

// --- the written file against the source --------------------------------------

struct MediaCase {
    const char* name;
    testing_support::AsfMediaOptions options;
};

void PrintTo(const MediaCase& c, std::ostream* out) { *out << c.name; }

class WrittenFile : public testing::TestWithParam<MediaCase> {};

// Every packet of the file in one PLAY, the whole session as the end-to-end
// test runs it; the file written must read like the source.
TEST_P(WrittenFile, HoldsTheSourcesFramesAndPackets) {
    if (!TestMedia::ToolsAvailable()) {
        GTEST_SKIP() << "ffmpeg and ffprobe are not on PATH";
    }
    TestMedia media;
    const Source source = LoadSource(media.MakeAsf(GetParam().options));
    ScriptedRtspServer server;
    const ServerSide side{source, server.Url()};
    server.Start({{side.Describe(1)},
                  {side.Setup(2, true)},
                  {side.Setup(3, false)},
                  {side.Play(4, "npt=0.000-", kFirstSequence, 0) +
                   side.Frames(0, source.packets.size(), kFirstSequence)},
                  {side.Simple(5)}});

    RtspPlayer player("127.0.0.1", server.Port());
    player.Describe(server.Url());
    player.Setup(server.Url() + "/video");
    player.Setup(server.Url() + "/audio");
    player.Play();
    std::vector<std::size_t> progress;
    const std::size_t received =
        player.PlayToEnd(30s, [&](std::size_t done, std::uint64_t total) {
            EXPECT_EQ(total, source.packets.size());
            progress.push_back(done);
        });
    ASSERT_EQ(received, source.packets.size());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), source.packets.size());
    player.Teardown();
    player.Close();
    const std::string written = media.Folder() + "/written.asf";
    player.WriteAsf(written);

    EXPECT_EQ(testing_support::CountFrames(written), testing_support::CountFrames(source.path));
    // The header and packets are the source's; only the file's size and packet
    // count are this file's, and no index follows the data.
    const Bytes file = TestMedia::ReadBytes(written);
    const std::size_t data_end = static_cast<std::size_t>(source.header.object_size + 50 +
                                                          source.packets.size() * source.packet_size);
    ASSERT_EQ(file.size(), data_end);
    Bytes expected(source.bytes.begin(), source.bytes.begin() + static_cast<std::ptrdiff_t>(data_end));
    const std::size_t properties = static_cast<std::size_t>(
        Str(expected).find(std::string("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16)));
    for (unsigned i = 0; i < 8; ++i) {
        expected[properties + 40 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(data_end) >> (8 * i));
    }
    EXPECT_EQ(file, expected);
}

std::vector<MediaCase> MediaCases() {
    testing_support::AsfMediaOptions av;
    av.duration_seconds = 3;
    testing_support::AsfMediaOptions full = av;  // packets that fill up: rewritten 2 bytes longer than the size
    full.video_bitrate = 2000000;
    testing_support::AsfMediaOptions small = av;
    small.packet_size = 500;
    small.video_codec = "msmpeg4";
    small.audio_codec = "wmav1";
    testing_support::AsfMediaOptions audio = av;
    audio.video_codec.clear();
    testing_support::AsfMediaOptions video = av;
    video.audio_codec.clear();
    video.packet_size = 8000;
    return {{"video_and_audio", av},
            {"full_packets", full},
            {"small_packets", small},
            {"audio_only", audio},
            {"video_only_big_packets", video}};
}

INSTANTIATE_TEST_SUITE_P(Media, WrittenFile, testing::ValuesIn(MediaCases()),
                         [](const testing::TestParamInfo<MediaCase>& case_info) { return std::string(case_info.param.name); });

// The README's command against the scripted server.
TEST_F(RtspPlayerTest, ProgramPlaysTheWholeFileAndWritesIt) {
    ScriptedRtspServer server;
    const ServerSide side{*source_, server.Url()};
    server.Start({{side.Describe(1)},
                  {side.Setup(2, true)},
                  {side.Setup(3, false)},
                  {side.Play(4, "npt=0.000-", kFirstSequence, 0) +
                   side.Frames(0, source_->packets.size(), kFirstSequence)},
                  {side.Simple(5)}});
    const std::string output = media_->Folder() + "/program.asf";
    const std::string log = media_->Folder() + "/program.log";
    testing_support::ChildProcess program({KESTROVIA_PLAYER_BINARY, server.Url(), output}, {}, log);
    ASSERT_EQ(program.WaitExit(60s), std::optional<int>(0)) << testing_support::ReadFile(log);
    EXPECT_EQ(testing_support::CountFrames(output), testing_support::CountFrames(source_->path));
    const std::string printed = testing_support::ReadFile(log);
    const std::string total = std::to_string(source_->packets.size());
    EXPECT_NE(printed.find("\rreceived " + total + "/" + total + " packets\n"), std::string::npos) << printed;
}

// --- the pieces without a connection -------------------------------------------

// A stream fed in two pieces split at every byte gives the same items.
TEST(InterleavedStreamReader, SplitAtEveryByteGivesTheSameItems) {
    const std::string rtp(40, '\x11');
    const std::string stream = Frame(rtp) + "RTSP/1.0 200 OK\r\nCSeq:  2\r\nContent-Length: 5\r\n\r\nhello" +
                               Frame(std::string(3, '\x22'), '\x01') + "RTSP/1.0 409 \r\nCSeq: 3\r\n\r\n" + Frame("");
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        InterleavedStreamReader reader;
        std::vector<InterleavedStreamReader::Item> items;
        for (const std::string& piece : {stream.substr(0, split), stream.substr(split)}) {
            reader.Feed(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
            while (auto item = reader.Next()) {
                items.push_back(std::move(*item));
            }
        }
        ASSERT_EQ(items.size(), 5u) << split;
        EXPECT_EQ(std::get<InterleavedFrame>(items[0]).payload.size(), 40u);
        const auto& first = std::get<RtspAnswer>(items[1]);
        EXPECT_EQ(first.stream_offset, 44u);
        EXPECT_EQ(first.Header("CSeq"), std::optional<std::string>("2"));
        EXPECT_EQ(first.body, "hello");
        EXPECT_EQ(std::get<InterleavedFrame>(items[2]).channel, 1);
        const auto& second = std::get<RtspAnswer>(items[3]);
        EXPECT_EQ(second.status_code, "409");
        EXPECT_EQ(second.reason, "");
        EXPECT_TRUE(std::get<InterleavedFrame>(items[4]).payload.empty());
        EXPECT_EQ(reader.Consumed(), stream.size());
    }
}

TEST(InterleavedStreamReader, RefusesWhatBreaksTheFraming) {
    const struct {
        std::string stream;
        const char* message;
    } cases[] = {
        {Frame("ab") + "X", "at stream byte 6: neither an interleaved frame"},
        {"RTSX", "at stream byte 0: neither"},
        {"RTSP/1.0 2OO OK\r\n\r\n", "malformed status code"},
        {"RTSP/1.0 200 OK\r\nCSeq 1\r\n\r\n", "at stream byte 17: header line without a name and colon"},
        {"RTSP/1.0 200 OK\r\nCSeq: 1\r\nCSeq: 2\r\n\r\n", "header \"CSeq\" twice"},
        {"RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", "is not a decimal byte count"},
        {"RTSP/1.0 200 OK\r\nContent-Length: 999999999\r\n\r\n", "beyond the"},
        {"RTSP/1.0 200 OK\r\nA: b\nc\r\n\r\n", "bare CR or LF"},
        {"RTSP/1.0 200 OK\r\n" + std::string(InterleavedStreamReader::kMaxHeadBytes, 'x'), "without its empty line"},
    };
    for (const auto& c : cases) {
        InterleavedStreamReader reader;
        reader.Feed(reinterpret_cast<const std::uint8_t*>(c.stream.data()), c.stream.size());
        const std::string error = Thrown([&] {
            while (reader.Next()) {
            }
        });
        EXPECT_NE(error.find(c.message), std::string::npos) << c.stream.substr(0, 60) << " -> " << error;
    }
}

// Byte-built data packets in the forms a file can hold, through the server's
// rewrite and the player's restore; the engine's parser reads the result.
TEST(AsfRtpPacket, RestoreGivesAPacketOfTheFileSize) {
    constexpr std::uint32_t size = 1000;
    const std::uint8_t props = 0x5D;  // byte replicated length, dword offset, byte object number, byte stream
    // One payload header with 8 bytes of replicated data.
    auto payload = [](std::uint8_t stream, std::size_t data) {
        Bytes out = {stream, 7, 0, 0, 0, 0, 8};
        out.insert(out.end(), 8, 0x33);
        out.insert(out.end(), data, 0x44);
        return out;
    };
    // A packet of `size` bytes: EC data, flags, props, [padding field], send 5000, duration 40, payloads, padding.
    auto build = [&](std::uint8_t flags, unsigned pad_width, const std::vector<std::size_t>& datas) {
        Bytes out = {0x82, 0, 0, flags, props};
        const std::size_t pad_at = out.size();
        out.insert(out.end(), pad_width, 0);
        out.insert(out.end(), {0x88, 0x13, 0, 0, 40, 0});
        if ((flags & 1) != 0) {
            out.push_back(static_cast<std::uint8_t>(0x80 | datas.size()));
        }
        for (std::size_t i = 0; i < datas.size(); ++i) {
            Bytes p = payload(i == 0 ? 0x81 : 0x02, datas[i]);
            if ((flags & 1) != 0) {
                p.insert(p.begin() + 15, {static_cast<std::uint8_t>(datas[i] & 0xFF), static_cast<std::uint8_t>(datas[i] >> 8)});
            }
            out.insert(out.end(), p.begin(), p.end());
        }
        const std::size_t padding = size - out.size();
        for (unsigned i = 0; i < pad_width; ++i) {
            out[pad_at + i] = static_cast<std::uint8_t>(padding >> (8 * i));
        }
        out.resize(size, 0);
        return out;
    };
    const struct {
        const char* name;
        Bytes packet;
        bool same_as_source;  // the source used the smallest padding field
        std::uint32_t padding;
    } cases[] = {
        // In front of the data: 11 bytes, the padding field, the payload flags
        // of several payloads, 15 bytes of payload header (17 with its length).
        {"single_no_padding_field", build(0x00, 0, {size - 11 - 15}), true, 0},
        {"single_byte_field_no_padding", build(0x08, 1, {size - 12 - 15}), true, 0},
        {"single_byte_padding", build(0x08, 1, {800}), true, size - 12 - 15 - 800},
        {"single_word_padding", build(0x10, 2, {100}), true, size - 13 - 15 - 100},
        {"multiple_no_padding_field", build(0x01, 0, {400, size - 12 - 34 - 400}), true, 0},
        {"multiple_word_padding", build(0x11, 2, {300, 200}), true, size - 14 - 34 - 500},
        // A wider field than needed comes back with the smallest one.
        {"single_word_field_small_padding", build(0x10, 2, {size - 13 - 15 - 10}), false, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rtp = RtpPacket(c.packet, 7);
        const AsfRtpPacket parsed =
            AsfRtpPacket::Parse(reinterpret_cast<const std::uint8_t*>(rtp.data()), rtp.size(), size);
        EXPECT_EQ(parsed.send_time, 5000u);
        EXPECT_EQ(parsed.duration, 40u);
        EXPECT_TRUE(parsed.key_frame);
        const Bytes restored = parsed.Restore(size);
        ASSERT_EQ(restored.size(), size);
        if (c.same_as_source) {
            EXPECT_EQ(restored, c.packet);
        }
        TAsfPacket before;
        before.data = c.packet.data();
        before.data_length = size;
        TAsfPacket after;
        after.data = restored.data();
        after.data_length = size;
        ASSERT_EQ(before.ParsePacket(), 0);
        ASSERT_EQ(after.ParsePacket(), 0);
        EXPECT_EQ(after.padding_length, c.padding);
        EXPECT_EQ(after.send_time, 5000u);
        EXPECT_EQ(after.duration, 40u);
        EXPECT_EQ(after.key_frame, 1);
        EXPECT_EQ(after.payload_count, before.payload_count);
        EXPECT_EQ(Bytes(after.payload, after.payload + (after.payload_length - after.padding_length)),
                  Bytes(before.payload, before.payload + (before.payload_length - before.padding_length)))
            << "the payloads are the source's";
    }
    // A rewritten packet more than 2 bytes longer than the size cannot go back.
    const std::string rtp = RtpPacket(build(0x00, 0, {size - 11 - 15}), 7);
    EXPECT_NE(Thrown([&] {
                  AsfRtpPacket::Parse(reinterpret_cast<const std::uint8_t*>(rtp.data()), rtp.size(), size - 1);
              }).find("does not fit back into the file's packet size of 999"),
              std::string::npos);
}

}  // namespace

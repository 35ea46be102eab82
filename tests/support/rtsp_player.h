#ifndef KESTROVIA_TESTS_SUPPORT_RTSP_PLAYER_H
#define KESTROVIA_TESTS_SUPPORT_RTSP_PLAYER_H

#include "support/asf_rtp_packet.h"
#include "support/interleaved_stream_reader.h"
#include "support/sdp_description.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// The player's side of the local media server, for end-to-end tests:
//
//   DESCRIBE (Accept: application/sdp) -> SDP with the ASF header in base64
//   SETUP <url>/video, SETUP <url>/audio
//   PLAY (Range: npt=0.000-) -> '$' frames on channel 2, one RTP packet each
//   PAUSE, PLAY (resume), PLAY with a Range (seek), TEARDOWN, close
//
// Every answer is checked: status line, the exact set and order of headers the
// server sends for that method, and their values. Every frame is checked as
// it arrives, also while a request waits for its answer (the server pushes on
// the same connection): channel, RTP header, sequence numbers consecutive for
// the whole connection (16 bits, wrapping), payload-format header and the
// rewritten ASF packet. What was received can be written as an ASF file.
//
// Any failure throws std::runtime_error saying what was wrong and where
// (request, header, stream byte, RTP byte). After a throw the player is of no
// further use but Close().
class RtspPlayer {
public:
    struct ReceivedPacket {
        AsfRtpPacket rtp;
        std::size_t play_answers_before = 0;  // how many PLAY answers had come before it
        std::uint64_t stream_offset = 0;      // of its frame's '$'
    };
    // After each packet: packets received so far, the file's packet count.
    using Progress = std::function<void(std::size_t received, std::uint64_t total)>;

    static constexpr unsigned short kDefaultPort = 554;
    static constexpr std::uint8_t kDataChannel = 2;  // every frame, whatever SETUP announced
    static constexpr const char* kServerName = "WMServer/9.1.1.3841";
    static constexpr const char* kSessionValue = "1;timeout=6000";

    // Connects; throws std::runtime_error when the connection cannot be made.
    explicit RtspPlayer(const std::string& host = "127.0.0.1", unsigned short port = kDefaultPort,
                        std::chrono::milliseconds connect_timeout = std::chrono::seconds(10));
    ~RtspPlayer();

    RtspPlayer(const RtspPlayer&) = delete;
    RtspPlayer& operator=(const RtspPlayer&) = delete;

    // Host and port of an "rtsp://host[:port]/..." address (port 554 when
    // absent). Throws std::invalid_argument for another form.
    static std::pair<std::string, unsigned short> HostAndPort(const std::string& url);

    // How long a request waits for its answer (DESCRIBE waits while the
    // server fetches the file's header and index). Default 60 s.
    void SetAnswerTimeout(std::chrono::milliseconds timeout) { answer_timeout_ = timeout; }

    // `url` is the file's address, such as "rtsp://127.0.0.1:554/media/a.asf";
    // later requests use it as the aggregate address.
    const RtspAnswer& Describe(const std::string& url);
    const RtspAnswer& Setup(const std::string& track_url);
    // `range` is the Range header's value; empty sends none (a resume).
    const RtspAnswer& Play(const std::string& range = "npt=0.000-");
    const RtspAnswer& Pause();
    const RtspAnswer& Teardown();
    // Closes the connection; idempotent.
    void Close();

    // Reads frames until `count` more packets have come; throws when the
    // time runs out or the connection ends first.
    void ReadPackets(std::size_t count, std::chrono::milliseconds timeout);
    // Reads whatever comes for `duration` (to see that nothing comes, e.g.
    // after a PAUSE); gives the number of packets that came.
    std::size_t ReadFor(std::chrono::milliseconds duration);
    // Reads until the connection has brought as many packets as the file
    // holds (the header's Data Packets Count), counting every packet since the
    // first PLAY, or until the server ends the connection. Gives the packets
    // received; throws when the time runs out first. `progress` is called at
    // the start and after each packet.
    std::size_t PlayToEnd(std::chrono::milliseconds timeout, const Progress& progress = {});
    // As PlayToEnd, but the player takes bytes from the connection only as
    // fast as the media plays, `speed` times its own pace: before each read
    // it waits until the send time of the last packet received, counted from
    // the first packet's, has come, and it takes 4096 bytes a read, as a
    // player drains its connection steadily. With a small receive buffer
    // (SetReceiveBuffer) the server feels the pace at once.
    std::size_t PlayToEndPaced(std::chrono::milliseconds timeout, double speed, const Progress& progress = {});
    // SO_RCVBUF of the connection, in bytes.
    void SetReceiveBuffer(int bytes);

    // An ASF file of the packets received, in their order: the header from
    // the SDP, a Data Object, each packet restored to the file's packet size.
    std::vector<std::uint8_t> AsfFileBytes() const;
    void WriteAsf(const std::string& path) const;

    // The number of the first packet received that is not the packet at its
    // place in `source`, the file played from its first packet on; -1 when
    // every one is. `why` says what was wrong there.
    std::int64_t FirstPacketNotInSource(const std::vector<std::uint8_t>& source, std::string* why) const;

    // Valid after Describe (std::logic_error before).
    const SdpDescription& Sdp() const;
    std::uint64_t TotalPackets() const { return Sdp().Header().data_packets_count; }
    std::uint32_t PacketSize() const { return Sdp().Header().min_data_packet_size; }

    const std::vector<ReceivedPacket>& Packets() const { return packets_; }
    bool ConnectionEnded() const { return ended_; }
    std::uint64_t BytesReceived() const { return bytes_received_; }

private:
    enum class Method { Describe, Setup, Play, Pause, Teardown };
    static const char* Name(Method method);

    const RtspAnswer& Exchange(Method method, const std::string& url, const std::string& extra_headers);
    void CheckAnswer(Method method, const std::string& url, const RtspAnswer& answer);
    void CheckPlayAnswer(const RtspAnswer& answer, const std::string& url);
    void Send(const std::string& text);
    // One wait for bytes until `deadline`; false when it passed without any.
    bool Receive(std::chrono::steady_clock::time_point deadline);
    std::size_t PlayUntilEnd(std::chrono::milliseconds timeout, double speed, const Progress& progress);
    void HandleItems();
    void HandleFrame(InterleavedFrame frame);
    std::string Where() const;

    int fd_ = -1;
    bool ended_ = false;
    std::size_t read_size_ = 65536;  // bytes taken per read; small while paced
    std::chrono::milliseconds answer_timeout_{60000};
    InterleavedStreamReader reader_;
    std::uint64_t bytes_received_ = 0;
    std::deque<RtspAnswer> answers_;  // in arrival order; references stay valid

    unsigned cseq_ = 0;
    bool waiting_ = false;
    std::string url_;
    std::string session_;  // from the first SETUP answer
    std::optional<SdpDescription> sdp_;

    bool playing_ = false;  // a PLAY answered and no PAUSE answered since
    std::size_t play_answers_ = 0;
    std::string last_range_;
    std::optional<std::uint16_t> next_sequence_;  // announced by RTP-Info, before its packet comes
    std::vector<ReceivedPacket> packets_;
    Progress progress_;
};

}  // namespace testing_support

#endif

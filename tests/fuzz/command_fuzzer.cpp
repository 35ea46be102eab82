// Feeds every received datagram to every receive command (the classes do not
// look at the head's id, so each must stand any bytes), and checks that what
// decodes re-encodes to a datagram that decodes to the same fields.

#include "engine/protocol/command_context.h"
#include "engine/protocol/peer_query_res_cmd.h"
#include "engine/protocol/recv_hand_shake_cmd.h"
#include "engine/protocol/recv_hand_shake_res_cmd.h"
#include "engine/protocol/recv_nat_punch_cmd.h"
#include "engine/protocol/recv_query_bitmap_cmd.h"
#include "engine/protocol/recv_request_data_cmd.h"
#include "engine/protocol/recv_response_bitmap_cmd.h"
#include "engine/protocol/response_data_recv_cmd.h"

#include "support/command_datagram.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using testing_support::EncodeDatagram;

constexpr std::size_t UDP_DATAGRAM_MAX = 49152;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Sees what the commands hand to the engine; everything must lie inside the
// datagram that was decoded.
class CheckingContext : public ICommandContext {
public:
    explicit CheckingContext(std::size_t size) : size_(size) {}

    void SetPublicIP(std::uint32_t) override {}
    void OnQueryPeers(const std::string& file_id, const std::vector<PeerEntry>& peers) override {
        Check(file_id.size() + peers.size() * 15 <= size_);
    }
    void OnHandShake(const std::string& peer_id, const boost::asio::ip::udp::endpoint&) override {
        Check(peer_id.size() <= size_);
    }
    bool GetCachedFileExtent(const std::string&, std::uint64_t&, std::uint32_t&) override { return false; }
    void GetCachedChunks(const std::string&, std::set<std::uint32_t>&) override {}
    void OnBitmap(const std::string& file_id, const std::string& peer_id,
                  const std::set<std::uint32_t>& chunks, const boost::asio::ip::udp::endpoint&) override {
        Check(file_id.size() + peer_id.size() + 4 * chunks.size() <= size_);
    }
    bool GetCachedChunk(const std::string&, std::uint32_t, CmdBuffer&) override { return false; }
    int OnPartnerData(const std::string&, const std::string&, std::uint32_t, const std::uint8_t* data,
                      std::uint32_t length, const boost::asio::ip::udp::endpoint&) override {
        Check(length <= size_);
        if (length > 0) {
            // Touch every byte so that the sanitizer sees a read past the end.
            volatile std::uint8_t sum = 0;
            for (std::uint32_t i = 0; i < length; ++i) {
                sum = static_cast<std::uint8_t>(sum + data[i]);
            }
        }
        return 0;
    }

private:
    std::size_t size_;
};

bool Same(const TPeerQueryResCmdBody& a, const TPeerQueryResCmdBody& b) {
    return a.file_id == b.file_id && a.public_ip == b.public_ip && a.peers == b.peers;
}
bool Same(const TSendHandShakeCmdBody& a, const TSendHandShakeCmdBody& b) { return a.peer_id == b.peer_id; }
bool Same(const TSendQueryBitmapCmdBody& a, const TSendQueryBitmapCmdBody& b) {
    return a.peer_id == b.peer_id && a.file_id == b.file_id;
}
bool Same(const TSendResponseBitmapCmdBody& a, const TSendResponseBitmapCmdBody& b) {
    return a.peer_id == b.peer_id && a.file_id == b.file_id && a.chunks == b.chunks;
}
bool Same(const TSendRequestDataCmdBody& a, const TSendRequestDataCmdBody& b) {
    return a.peer_id == b.peer_id && a.file_id == b.file_id && a.chunk_index == b.chunk_index;
}
bool Same(const TSendResponseDataCmdBody& a, const TSendResponseDataCmdBody& b) {
    return a.peer_id == b.peer_id && a.file_id == b.file_id && a.chunk_index == b.chunk_index &&
           a.chunk_data.Size() == b.chunk_data.Size() &&
           (a.chunk_data.Size() == 0 || std::memcmp(a.chunk_data.Data(), b.chunk_data.Data(), a.chunk_data.Size()) == 0);
}
bool Same(const TRecvNatPunchCmdBody& a, const TRecvNatPunchCmdBody& b) {
    return a.peer_id == b.peer_id && a.partner_id == b.partner_id && a.ip == b.ip && a.port == b.port;
}

// A decoded command, encoded again, is 12 + body_len bytes and decodes to the
// same fields.
template <typename TCmd>
void RoundTrip(const TCmd& cmd) {
    const std::vector<std::uint8_t> again = EncodeDatagram(cmd.head_.cmd_id, cmd.body_);
    Check(again.size() == COMMAND_HEAD_SIZE + BodySize(cmd.body_));
    CmdBuffer buffer(again.data(), static_cast<std::uint32_t>(again.size()));
    CommandHead head;
    decltype(cmd.body_) body;
    Check(DecodeHead(buffer, head) == 0);
    Check(head.cmd_id == cmd.head_.cmd_id);
    Check(DecodeBody(buffer, body) == 0);
    Check(Same(body, cmd.body_));
}

template <typename TCmd>
void Run(TCmd& cmd, int executed_result) {
    const int result = cmd.Process();
    Check(result == -1 || result == executed_result);
    if (result != -1) {
        RoundTrip(cmd);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UDP_DATAGRAM_MAX) {
        return 0;  // the UDP server never receives more
    }
    const auto length = static_cast<std::uint32_t>(size);
    std::uint16_t id = 0;
    Check(PeekCommandId(data, size, id) == (size >= 8));

    CheckingContext ctx(size);
    const boost::asio::ip::udp::endpoint sender;
    {
        CPeerQueryResCmd cmd(data, length, ctx);
        Run(cmd, 0);
    }
    {
        CRecvHandShakeCmd cmd(data, length, sender, ctx);
        Run(cmd, 0);
    }
    {
        CRecvHandShakeResCmd cmd(data, length, sender, ctx);
        Run(cmd, 0);
    }
    {
        CRecvQueryBitmapCmd cmd(data, length);
        Run(cmd, 0);
    }
    {
        CRecvResponseBitmapCmd cmd(data, length, sender, ctx);
        Run(cmd, 0);
    }
    {
        CRecvRequestDataCmd cmd(data, length);
        Run(cmd, 1);
    }
    {
        CResponseDataRecvCmd cmd(data, length, sender, ctx);
        Run(cmd, 0);
    }
    {
        CRecvNatPunchCmd cmd(data, length);
        Run(cmd, 0);
    }
    return 0;
}

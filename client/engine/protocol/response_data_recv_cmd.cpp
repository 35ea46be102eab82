#include "engine/protocol/response_data_recv_cmd.h"

CResponseDataRecvCmd::CResponseDataRecvCmd(const void* datagram, std::uint32_t length,
                                           const boost::asio::ip::udp::endpoint& sender,
                                           ICommandContext& context)
    : CDecodeCmd(datagram, length), sender_(sender), context_(context) {}

int CResponseDataRecvCmd::Execute() {
    return context_.OnPartnerData(body_.file_id, body_.peer_id, body_.chunk_index, body_.chunk_data.Data(),
                                  body_.chunk_data.Size(), sender_);
}

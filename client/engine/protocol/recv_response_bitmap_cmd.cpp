#include "engine/protocol/recv_response_bitmap_cmd.h"

CRecvResponseBitmapCmd::CRecvResponseBitmapCmd(const void* datagram, std::uint32_t length,
                                               const boost::asio::ip::udp::endpoint& sender,
                                               ICommandContext& context)
    : CDecodeCmd(datagram, length), sender_(sender), context_(context) {}

int CRecvResponseBitmapCmd::Execute() {
    context_.OnBitmap(body_.file_id, body_.peer_id, body_.chunks, sender_);
    return 0;
}

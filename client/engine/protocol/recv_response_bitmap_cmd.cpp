#include "engine/protocol/recv_response_bitmap_cmd.h"

CRecvResponseBitmapCmd::CRecvResponseBitmapCmd(const void* datagram, std::uint32_t length,
                                               ICommandContext& context)
    : CDecodeCmd(datagram, length), context_(context) {}

int CRecvResponseBitmapCmd::Execute() {
    context_.OnBitmap(body_.file_id, body_.peer_id, body_.chunks);
    return 0;
}

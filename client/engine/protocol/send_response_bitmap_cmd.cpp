#include "engine/protocol/send_response_bitmap_cmd.h"

CSendResponseBitmapCmd::CSendResponseBitmapCmd(const std::string& peer_id, const std::string& file_id,
                                               ICommandContext& context)
    : CEncodeCmd(CMDID_QUERYBITMAP_RES), context_(context) {
    body_.peer_id = peer_id;
    body_.file_id = file_id;
}

int CSendResponseBitmapCmd::Execute() {
    context_.GetCachedChunks(body_.file_id, body_.chunks);
    return 0;
}

std::uint64_t CSendResponseBitmapCmd::DatagramSize(const std::string& peer_id, const std::string& file_id,
                                                   std::uint64_t count) {
    return COMMAND_HEAD_SIZE + 2 + peer_id.size() + 2 + file_id.size() + 4 + 4 * count;
}

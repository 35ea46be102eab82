#include "engine/protocol/send_response_data_cmd.h"

CSendResponseDataCmd::CSendResponseDataCmd(const std::string& peer_id, const std::string& file_id,
                                           std::uint32_t chunk_index, ICommandContext& context)
    : CEncodeCmd(CMDID_QUERYDATA_RES), context_(context) {
    body_.peer_id = peer_id;
    body_.file_id = file_id;
    body_.chunk_index = chunk_index;
}

int CSendResponseDataCmd::Execute() {
    return context_.GetCachedChunk(body_.file_id, body_.chunk_index, body_.chunk_data) ? 0 : -1;
}

std::uint64_t CSendResponseDataCmd::DatagramSize(const std::string& peer_id, const std::string& file_id,
                                                 std::uint32_t length) {
    return COMMAND_HEAD_SIZE + 2 + peer_id.size() + 2 + file_id.size() + 4 + length;
}

#include "engine/protocol/send_request_data_cmd.h"

CSendRequestDataCmd::CSendRequestDataCmd(const std::string& peer_id, const std::string& file_id,
                                         std::uint32_t chunk_index)
    : CEncodeCmd(CMDID_QUERYDATA_REQ) {
    body_.peer_id = peer_id;
    body_.file_id = file_id;
    body_.chunk_index = chunk_index;
}

int CSendRequestDataCmd::Execute() { return 0; }

#include "engine/protocol/send_query_bitmap_cmd.h"

CSendQueryBitmapCmd::CSendQueryBitmapCmd(const std::string& peer_id, const std::string& file_id)
    : CEncodeCmd(CMDID_QUERYBITMAP_REQ) {
    body_.peer_id = peer_id;
    body_.file_id = file_id;
}

int CSendQueryBitmapCmd::Execute() { return 0; }

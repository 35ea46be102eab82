#include "engine/protocol/recv_query_bitmap_cmd.h"

CRecvQueryBitmapCmd::CRecvQueryBitmapCmd(const void* datagram, std::uint32_t length)
    : CDecodeCmd(datagram, length) {}

int CRecvQueryBitmapCmd::Execute() { return 0; }

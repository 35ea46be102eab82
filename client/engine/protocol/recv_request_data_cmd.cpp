#include "engine/protocol/recv_request_data_cmd.h"

CRecvRequestDataCmd::CRecvRequestDataCmd(const void* datagram, std::uint32_t length)
    : CDecodeCmd(datagram, length) {}

int CRecvRequestDataCmd::Execute() { return 1; }

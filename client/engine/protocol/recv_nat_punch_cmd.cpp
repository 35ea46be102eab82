#include "engine/protocol/recv_nat_punch_cmd.h"

CRecvNatPunchCmd::CRecvNatPunchCmd(const void* datagram, std::uint32_t length)
    : CDecodeCmd(datagram, length) {}

int CRecvNatPunchCmd::Execute() { return 0; }

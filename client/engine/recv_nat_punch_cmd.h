#ifndef KESTROVIA_ENGINE_RECV_NAT_PUNCH_CMD_H
#define KESTROVIA_ENGINE_RECV_NAT_PUNCH_CMD_H

#include "engine/command_bodies.h"
#include "engine/command_head.h"
#include "engine/decode_cmd.h"

#include <cstdint>

// 301, from the tracker: a partner starts a handshake with us. The
// dispatcher answers it with a 212 to ip:port.
class CRecvNatPunchCmd : public CDecodeCmd<CommandHead, TRecvNatPunchCmdBody> {
public:
    CRecvNatPunchCmd(const void* datagram, std::uint32_t length);

    int Execute() override;
};

#endif

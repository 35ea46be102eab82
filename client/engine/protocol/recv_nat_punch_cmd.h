#ifndef KESTROVIA_ENGINE_PROTOCOL_RECV_NAT_PUNCH_CMD_H
#define KESTROVIA_ENGINE_PROTOCOL_RECV_NAT_PUNCH_CMD_H

#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_head.h"
#include "engine/protocol/decode_cmd.h"

#include <cstdint>

// 301, from the tracker: a partner starts a handshake with us. The
// dispatcher answers it with a 212 to ip:port.
class CRecvNatPunchCmd : public CDecodeCmd<CommandHead, TRecvNatPunchCmdBody> {
public:
    CRecvNatPunchCmd(const void* datagram, std::uint32_t length);

    int Execute() override;
};

#endif

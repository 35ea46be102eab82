#ifndef KESTROVIA_ENGINE_PROTOCOL_RECV_REQUEST_DATA_CMD_H
#define KESTROVIA_ENGINE_PROTOCOL_RECV_REQUEST_DATA_CMD_H

#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_head.h"
#include "engine/protocol/decode_cmd.h"

#include <cstdint>

// 215, from a partner: its data request. The dispatcher answers it.
class CRecvRequestDataCmd : public CDecodeCmd<CommandHead, TRecvRequestDataCmdBody> {
public:
    CRecvRequestDataCmd(const void* datagram, std::uint32_t length);

    int Execute() override;
};

#endif

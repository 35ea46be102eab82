#ifndef KESTROVIA_ENGINE_RECV_REQUEST_DATA_CMD_H
#define KESTROVIA_ENGINE_RECV_REQUEST_DATA_CMD_H

#include "engine/command_bodies.h"
#include "engine/command_head.h"
#include "engine/decode_cmd.h"

#include <cstdint>

// 215, from a partner: its data request. The dispatcher answers it.
class CRecvRequestDataCmd : public CDecodeCmd<CommandHead, TRecvRequestDataCmdBody> {
public:
    CRecvRequestDataCmd(const void* datagram, std::uint32_t length);

    int Execute() override;
};

#endif

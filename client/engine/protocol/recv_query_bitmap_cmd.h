#ifndef KESTROVIA_ENGINE_PROTOCOL_RECV_QUERY_BITMAP_CMD_H
#define KESTROVIA_ENGINE_PROTOCOL_RECV_QUERY_BITMAP_CMD_H

#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_head.h"
#include "engine/protocol/decode_cmd.h"

#include <cstdint>

// 213, from a partner: its bitmap query. The dispatcher answers it.
class CRecvQueryBitmapCmd : public CDecodeCmd<CommandHead, TRecvQueryBitmapCmdBody> {
public:
    CRecvQueryBitmapCmd(const void* datagram, std::uint32_t length);

    int Execute() override;
};

#endif

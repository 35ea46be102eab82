#ifndef KESTROVIA_ENGINE_PROTOCOL_RECV_RESPONSE_BITMAP_CMD_H
#define KESTROVIA_ENGINE_PROTOCOL_RECV_RESPONSE_BITMAP_CMD_H

#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_context.h"
#include "engine/protocol/command_head.h"
#include "engine/protocol/decode_cmd.h"

#include <cstdint>

// 214, from a partner: the chunks it holds of a file.
class CRecvResponseBitmapCmd : public CDecodeCmd<CommandHead, TRecvResponseBitmapCmdBody> {
public:
    CRecvResponseBitmapCmd(const void* datagram, std::uint32_t length, ICommandContext& context);

    int Execute() override;

private:
    ICommandContext& context_;
};

#endif

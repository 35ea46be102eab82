#ifndef KESTROVIA_ENGINE_RECV_RESPONSE_BITMAP_CMD_H
#define KESTROVIA_ENGINE_RECV_RESPONSE_BITMAP_CMD_H

#include "engine/command_bodies.h"
#include "engine/command_context.h"
#include "engine/command_head.h"
#include "engine/decode_cmd.h"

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

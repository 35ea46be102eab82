#ifndef KESTROVIA_ENGINE_PROTOCOL_PEER_QUERY_RES_CMD_H
#define KESTROVIA_ENGINE_PROTOCOL_PEER_QUERY_RES_CMD_H

#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_context.h"
#include "engine/protocol/command_head.h"
#include "engine/protocol/decode_cmd.h"

#include <cstdint>

// 203, from the tracker: our public address and the peers of a file.
class CPeerQueryResCmd : public CDecodeCmd<CommandHead, TPeerQueryResCmdBody> {
public:
    CPeerQueryResCmd(const void* datagram, std::uint32_t length, ICommandContext& context);

    int Execute() override;

private:
    ICommandContext& context_;
};

#endif

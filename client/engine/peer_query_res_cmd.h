#ifndef KESTROVIA_ENGINE_PEER_QUERY_RES_CMD_H
#define KESTROVIA_ENGINE_PEER_QUERY_RES_CMD_H

#include "engine/command_bodies.h"
#include "engine/command_context.h"
#include "engine/command_head.h"
#include "engine/decode_cmd.h"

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

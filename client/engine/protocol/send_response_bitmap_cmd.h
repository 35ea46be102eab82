#ifndef KESTROVIA_ENGINE_PROTOCOL_SEND_RESPONSE_BITMAP_CMD_H
#define KESTROVIA_ENGINE_PROTOCOL_SEND_RESPONSE_BITMAP_CMD_H

#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_context.h"
#include "engine/protocol/command_head.h"
#include "engine/protocol/encode_cmd.h"

#include <cstdint>
#include <string>

// 214, to a partner: the chunk numbers our cache holds of the asked file.
// Any peer may ask for any file; a file the cache does not know gets count 0.
class CSendResponseBitmapCmd : public CEncodeCmd<CommandHead, TSendResponseBitmapCmdBody> {
public:
    CSendResponseBitmapCmd(const std::string& peer_id, const std::string& file_id, ICommandContext& context);

    int Execute() override;

    // The datagram's length with `count` chunk numbers, known before any is
    // read, so that an answer too large or over budget is never built.
    static std::uint64_t DatagramSize(const std::string& peer_id, const std::string& file_id, std::uint64_t count);

private:
    ICommandContext& context_;
};

#endif

#ifndef KESTROVIA_ENGINE_SEND_RESPONSE_BITMAP_CMD_H
#define KESTROVIA_ENGINE_SEND_RESPONSE_BITMAP_CMD_H

#include "engine/command_bodies.h"
#include "engine/command_context.h"
#include "engine/command_head.h"
#include "engine/encode_cmd.h"

#include <cstdint>
#include <string>

// 214, to a partner: the chunk numbers our cache holds of the asked file.
// Any peer may ask for any file; a file the cache does not know gets count 0.
class CSendResponseBitmapCmd : public CEncodeCmd<CommandHead, TSendResponseBitmapCmdBody> {
public:
    CSendResponseBitmapCmd(const std::string& peer_id, const std::string& file_id, ICommandContext& context);

    int Execute() override;

private:
    ICommandContext& context_;
};

#endif

#ifndef KESTROVIA_ENGINE_PROTOCOL_SEND_QUERY_BITMAP_CMD_H
#define KESTROVIA_ENGINE_PROTOCOL_SEND_QUERY_BITMAP_CMD_H

#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_head.h"
#include "engine/protocol/encode_cmd.h"

#include <cstdint>
#include <string>

// 213, to a partner: which chunks of a file it holds.
class CSendQueryBitmapCmd : public CEncodeCmd<CommandHead, TSendQueryBitmapCmdBody> {
public:
    CSendQueryBitmapCmd(const std::string& peer_id, const std::string& file_id);

    int Execute() override;
};

#endif

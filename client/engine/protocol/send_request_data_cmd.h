#ifndef KESTROVIA_ENGINE_PROTOCOL_SEND_REQUEST_DATA_CMD_H
#define KESTROVIA_ENGINE_PROTOCOL_SEND_REQUEST_DATA_CMD_H

#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_head.h"
#include "engine/protocol/encode_cmd.h"

#include <cstdint>
#include <string>

// 215, to a partner: one chunk of a file.
class CSendRequestDataCmd : public CEncodeCmd<CommandHead, TSendRequestDataCmdBody> {
public:
    CSendRequestDataCmd(const std::string& peer_id, const std::string& file_id, std::uint32_t chunk_index);

    int Execute() override;
};

#endif

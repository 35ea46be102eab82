#ifndef KESTROVIA_ENGINE_PROTOCOL_PEER_QUERY_CMD_H
#define KESTROVIA_ENGINE_PROTOCOL_PEER_QUERY_CMD_H

#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_head.h"
#include "engine/protocol/encode_cmd.h"

#include <cstdint>
#include <string>

// 202, to the tracker: which peers hold a file.
class CPeerQueryCmd : public CEncodeCmd<CommandHead, TPeerQueryCmdBody> {
public:
    explicit CPeerQueryCmd(const TPeerQueryCmdBody& body);

    int Execute() override;
};

#endif

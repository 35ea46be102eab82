#ifndef KESTROVIA_ENGINE_PROTOCOL_PEER_PING_CMD_H
#define KESTROVIA_ENGINE_PROTOCOL_PEER_PING_CMD_H

#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_head.h"
#include "engine/protocol/encode_cmd.h"

#include <cstdint>
#include <string>

// 200, to the tracker: this installation and every file id its cache lists.
class CPeerPingCmd : public CEncodeCmd<CommandHead, TPeerPingCmdBody> {
public:
    explicit CPeerPingCmd(const TPeerPingCmdBody& body);

    int Execute() override;
};

#endif

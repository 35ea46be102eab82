#ifndef KESTROVIA_ENGINE_PEER_PING_CMD_H
#define KESTROVIA_ENGINE_PEER_PING_CMD_H

#include "engine/command_bodies.h"
#include "engine/command_head.h"
#include "engine/encode_cmd.h"

#include <cstdint>
#include <string>

// 200, to the tracker: this installation and every file id its cache lists.
class CPeerPingCmd : public CEncodeCmd<CommandHead, TPeerPingCmdBody> {
public:
    explicit CPeerPingCmd(const TPeerPingCmdBody& body);

    int Execute() override;
};

#endif

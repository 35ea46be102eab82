#ifndef KESTROVIA_ENGINE_PROTOCOL_NAT_PUNCH_CMD_H
#define KESTROVIA_ENGINE_PROTOCOL_NAT_PUNCH_CMD_H

#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_head.h"
#include "engine/protocol/encode_cmd.h"

#include <cstdint>
#include <string>

// 300, to the tracker: this installation starts a handshake with a partner.
class CNatPunchCmd : public CEncodeCmd<CommandHead, TNatPunchCmdBody> {
public:
    explicit CNatPunchCmd(const TNatPunchCmdBody& body);

    int Execute() override;
};

#endif

#ifndef KESTROVIA_ENGINE_PROTOCOL_SEND_HAND_SHAKE_CMD_H
#define KESTROVIA_ENGINE_PROTOCOL_SEND_HAND_SHAKE_CMD_H

#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_head.h"
#include "engine/protocol/encode_cmd.h"

#include <cstdint>
#include <string>

// 211, to a partner: the handshake, carrying our own peer id.
class CSendHandShakeCmd : public CEncodeCmd<CommandHead, TSendHandShakeCmdBody> {
public:
    explicit CSendHandShakeCmd(const std::string& peer_id);

    int Execute() override;
};

#endif

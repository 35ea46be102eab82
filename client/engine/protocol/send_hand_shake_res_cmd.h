#ifndef KESTROVIA_ENGINE_PROTOCOL_SEND_HAND_SHAKE_RES_CMD_H
#define KESTROVIA_ENGINE_PROTOCOL_SEND_HAND_SHAKE_RES_CMD_H

#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_head.h"
#include "engine/protocol/encode_cmd.h"

#include <cstdint>
#include <string>

// 212, to a partner: the answer to a handshake (211) or to the tracker's relay (301).
class CSendHandShakeResCmd : public CEncodeCmd<CommandHead, TSendHandShakeResCmdBody> {
public:
    explicit CSendHandShakeResCmd(const std::string& peer_id);

    int Execute() override;
};

#endif

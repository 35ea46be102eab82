#include "engine/protocol/send_hand_shake_cmd.h"

CSendHandShakeCmd::CSendHandShakeCmd(const std::string& peer_id) : CEncodeCmd(CMDID_JOINPARTNER_REQ) {
    body_.peer_id = peer_id;
}

int CSendHandShakeCmd::Execute() { return 0; }

#include "engine/protocol/send_hand_shake_res_cmd.h"

CSendHandShakeResCmd::CSendHandShakeResCmd(const std::string& peer_id) : CEncodeCmd(CMDID_JOINPARTNER_RES) {
    body_.peer_id = peer_id;
}

int CSendHandShakeResCmd::Execute() { return 0; }

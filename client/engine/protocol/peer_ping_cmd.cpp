#include "engine/protocol/peer_ping_cmd.h"

CPeerPingCmd::CPeerPingCmd(const TPeerPingCmdBody& body) : CEncodeCmd(CMDID_PEERPING_REQ) { body_ = body; }

int CPeerPingCmd::Execute() { return 0; }

#include "engine/protocol/peer_query_cmd.h"

CPeerQueryCmd::CPeerQueryCmd(const TPeerQueryCmdBody& body) : CEncodeCmd(CMDID_PEERQUERY_REQ) {
    body_ = body;
}

int CPeerQueryCmd::Execute() { return 0; }

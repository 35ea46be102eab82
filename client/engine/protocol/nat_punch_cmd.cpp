#include "engine/protocol/nat_punch_cmd.h"

CNatPunchCmd::CNatPunchCmd(const TNatPunchCmdBody& body) : CEncodeCmd(CMDID_NATPUNCH_REQ) { body_ = body; }

int CNatPunchCmd::Execute() { return 0; }

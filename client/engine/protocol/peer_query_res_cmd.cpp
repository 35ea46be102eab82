#include "engine/protocol/peer_query_res_cmd.h"

CPeerQueryResCmd::CPeerQueryResCmd(const void* datagram, std::uint32_t length, ICommandContext& context)
    : CDecodeCmd(datagram, length), context_(context) {}

int CPeerQueryResCmd::Execute() {
    context_.SetPublicIP(body_.public_ip);
    context_.OnQueryPeers(body_.file_id, body_.peers);
    return 0;
}

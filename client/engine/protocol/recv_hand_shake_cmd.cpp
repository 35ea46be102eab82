#include "engine/protocol/recv_hand_shake_cmd.h"

CRecvHandShakeCmd::CRecvHandShakeCmd(const void* datagram, std::uint32_t length,
                                     const boost::asio::ip::udp::endpoint& sender, ICommandContext& context)
    : CDecodeCmd(datagram, length), sender_(sender), context_(context) {}

int CRecvHandShakeCmd::Execute() {
    context_.OnHandShake(body_.peer_id, sender_);
    return 0;
}

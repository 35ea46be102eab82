#ifndef KESTROVIA_ENGINE_PROTOCOL_RECV_HAND_SHAKE_RES_CMD_H
#define KESTROVIA_ENGINE_PROTOCOL_RECV_HAND_SHAKE_RES_CMD_H

#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_context.h"
#include "engine/protocol/command_head.h"
#include "engine/protocol/decode_cmd.h"

#include <boost/asio/ip/udp.hpp>

#include <cstdint>

// 212, from a partner: the answer to our handshake; handled as a handshake.
class CRecvHandShakeResCmd : public CDecodeCmd<CommandHead, TRecvHandShakeResCmdBody> {
public:
    CRecvHandShakeResCmd(const void* datagram, std::uint32_t length,
                         const boost::asio::ip::udp::endpoint& sender, ICommandContext& context);

    int Execute() override;

    boost::asio::ip::udp::endpoint sender_;

private:
    ICommandContext& context_;
};

#endif

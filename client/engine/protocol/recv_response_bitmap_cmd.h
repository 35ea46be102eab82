#ifndef KESTROVIA_ENGINE_PROTOCOL_RECV_RESPONSE_BITMAP_CMD_H
#define KESTROVIA_ENGINE_PROTOCOL_RECV_RESPONSE_BITMAP_CMD_H

#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_context.h"
#include "engine/protocol/command_head.h"
#include "engine/protocol/decode_cmd.h"

#include <boost/asio/ip/udp.hpp>

#include <cstdint>

// 214, from a partner: the chunks it holds of a file.
class CRecvResponseBitmapCmd : public CDecodeCmd<CommandHead, TRecvResponseBitmapCmdBody> {
public:
    CRecvResponseBitmapCmd(const void* datagram, std::uint32_t length, const boost::asio::ip::udp::endpoint& sender,
                           ICommandContext& context);

    int Execute() override;

    // The datagram's source: only the partner's link endpoint counts.
    boost::asio::ip::udp::endpoint sender_;

private:
    ICommandContext& context_;
};

#endif

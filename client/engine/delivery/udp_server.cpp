#include "engine/delivery/udp_server.h"

#include "engine/protocol/command_codec.h"
#include "engine/protocol/command_head.h"
#include "engine/delivery/download_task_mgr.h"
#include "engine/base/logger.h"
#include "engine/protocol/peer_query_res_cmd.h"

#include <boost/asio/buffer.hpp>

#include <string>
#include <vector>

namespace asio = boost::asio;
using asio::ip::udp;

CUdpServer::CUdpServer(asio::io_context& io, std::uint16_t port, CDownloadTaskMgr& manager)
    : manager_(manager), context_(manager), socket_(io, udp::endpoint(udp::v4(), port)) {}

CUdpServer::~CUdpServer() {
    boost::system::error_code ignored;
    socket_.close(ignored);
}

void CUdpServer::StartReceive() {
    socket_.async_receive_from(asio::buffer(recv_buffer_), sender_endpoint_,
                               [self = shared_from_this()](const boost::system::error_code& error,
                                                           std::size_t bytes) { self->HandleReceive(error, bytes); });
}

bool CUdpServer::SendTo(const std::uint8_t* data, std::size_t length, const udp::endpoint& endpoint) {
    if (length > UDP_DATAGRAM_MAX) {
        return false;
    }
    // The bytes belong to this send alone until it completes.
    auto copy = std::make_shared<std::vector<std::uint8_t>>(data, data + length);
    socket_.async_send_to(asio::buffer(*copy), endpoint,
                          [self = shared_from_this(), copy](const boost::system::error_code& error,
                                                            std::size_t bytes) { self->HandleSend(error, bytes); });
    return true;
}

void CUdpServer::HandleSend(const boost::system::error_code&, std::size_t) {}

void CUdpServer::HandleReceive(const boost::system::error_code& error, std::size_t bytes) {
    LogMessage("+----+ : Receive a udp cmd from " + sender_endpoint_.address().to_string() + ":" +
               std::to_string(sender_endpoint_.port()));
    std::uint16_t cmd_id = 0;
    if (!error && bytes > 0 && PeekCommandId(recv_buffer_.data(), static_cast<std::uint32_t>(bytes), cmd_id)) {
        Dispatch(cmd_id, bytes);
    }
    StartReceive();
}

void CUdpServer::Dispatch(std::uint16_t cmd_id, std::size_t bytes) {
    const auto length = static_cast<std::uint32_t>(bytes);
    switch (cmd_id) {
        case CMDID_PEERQUERY_RES: {
            // Only the tracker may tell us our public address and whom to
            // contact; anyone else's 203 is dropped.
            if (sender_endpoint_ != manager_.tracker_endpoint_) {
                return;
            }
            CPeerQueryResCmd cmd(recv_buffer_.data(), length, context_);
            cmd.Process();
            return;
        }
        default:
            LogMessage("!!! Receive a invalid cmd: " + std::to_string(cmd_id));
            return;
    }
}

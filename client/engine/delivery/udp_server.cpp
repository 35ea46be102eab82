#include "engine/delivery/udp_server.h"

#include "engine/base/cmd_buffer.h"
#include "engine/protocol/command_codec.h"
#include "engine/protocol/command_head.h"
#include "engine/delivery/download_task_mgr.h"
#include "engine/base/logger.h"
#include "engine/protocol/peer_query_res_cmd.h"
#include "engine/protocol/recv_hand_shake_cmd.h"
#include "engine/protocol/recv_hand_shake_res_cmd.h"
#include "engine/protocol/recv_nat_punch_cmd.h"
#include "engine/protocol/recv_query_bitmap_cmd.h"
#include "engine/protocol/recv_request_data_cmd.h"
#include "engine/protocol/recv_response_bitmap_cmd.h"
#include "engine/protocol/response_data_recv_cmd.h"
#include "engine/protocol/send_hand_shake_res_cmd.h"
#include "engine/protocol/send_response_bitmap_cmd.h"
#include "engine/protocol/send_response_data_cmd.h"
#include "engine/delivery/chunk_table.h"
#include "engine/delivery/partner_link.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <string>
#include <vector>

namespace asio = boost::asio;
using asio::ip::udp;

CUdpServer::CUdpServer(asio::io_context& io, std::uint16_t port, CDownloadTaskMgr& manager)
    : manager_(manager), engine_context_(manager), socket_(io, udp::endpoint(udp::v4(), port)) {}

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
    if (!error && bytes > UDP_DATAGRAM_MAX) {
        // A cut command must not pass for a whole one: a 216 cut to a
        // chunk's length would be taken as that chunk.
        LogMessage("!!! Receive a udp cmd longer than " + std::to_string(UDP_DATAGRAM_MAX) + " bytes, dropped");
    } else if (!error && bytes > 0 &&
               PeekCommandId(recv_buffer_.data(), static_cast<std::uint32_t>(bytes), cmd_id)) {
        Dispatch(cmd_id, bytes);
    }
    StartReceive();
}

void CUdpServer::Dispatch(std::uint16_t cmd_id, std::size_t bytes) {
    const auto length = static_cast<std::uint32_t>(bytes);
    const std::uint8_t* datagram = recv_buffer_.data();
    const udp::endpoint sender = sender_endpoint_;
    const std::string source = sender.address().to_string() + ":" + std::to_string(sender.port());
    switch (cmd_id) {
        case CMDID_PEERQUERY_RES: {
            // Only the tracker may tell us our public address and whom to
            // contact; anyone else's 203 is dropped.
            if (sender != manager_.tracker_endpoint_) {
                return;
            }
            CPeerQueryResCmd cmd(datagram, length, *context_);
            cmd.Process();
            return;
        }
        case CMDID_JOINPARTNER_REQ: {
            CRecvHandShakeCmd cmd(datagram, length, sender, *context_);
            if (cmd.Process() == -1) {
                return;
            }
            LogMessage("+++ 1: Receive a CMDID_JOINPARTNER_REQ cmd from " + cmd.body_.peer_id + " " + source);
            // Answered whether or not we have a link: the partner's own link
            // connects on it. A real peer's handshake carries an id as long
            // as ours, so one shorter than its answer is not a peer's: it
            // would draw more bytes than it brings, to any source it forges.
            CSendHandShakeResCmd answer(manager_.peer_id_);
            if (answer.Process() == 0 && length >= answer.buffer_.Size()) {
                SendWithinBudget(answer.buffer_, sender);
            }
            return;
        }
        case CMDID_JOINPARTNER_RES: {
            CRecvHandShakeResCmd cmd(datagram, length, sender, *context_);
            if (cmd.Process() == -1) {
                return;
            }
            LogMessage("+++ 2: Receive a CMDID_JOINPARTNER_RES cmd from " + cmd.body_.peer_id + " " + source);
            return;
        }
        case CMDID_QUERYBITMAP_REQ: {
            CRecvQueryBitmapCmd cmd(datagram, length);
            if (cmd.Process() == -1) {
                return;
            }
            LogMessage("##### 1: Receive a CMDID_QUERYBITMAP_REQ cmd from " + cmd.body_.peer_id +
                       " file: " + cmd.body_.file_id);
            AnswerBitmapQuery(cmd.body_.file_id, sender);
            return;
        }
        case CMDID_QUERYBITMAP_RES: {
            CRecvResponseBitmapCmd cmd(datagram, length, sender, *context_);
            if (cmd.Process() == -1) {
                return;
            }
            LogMessage("##### 2: Receive a CMDID_QUERYBITMAP_RES cmd from " + cmd.body_.peer_id +
                       " file: " + cmd.body_.file_id);
            return;
        }
        case CMDID_QUERYDATA_REQ: {
            CRecvRequestDataCmd cmd(datagram, length);
            if (cmd.Process() == -1) {
                return;
            }
            const std::string chunk = std::to_string(cmd.body_.chunk_index);
            LogMessage("$$$$$ 1: Receive a CMDID_QUERYDATA_REQ cmd from " + cmd.body_.peer_id +
                       " file: " + cmd.body_.file_id + " chunk: " + chunk);
            AnswerDataRequest(cmd.body_.file_id, cmd.body_.chunk_index, sender);
            return;
        }
        case CMDID_QUERYDATA_RES: {
            CResponseDataRecvCmd cmd(datagram, length, sender, *context_);
            // Process() in two steps: its -1 would not tell a datagram that
            // does not decode from a chunk that was not taken, and only the
            // first is dropped.
            if (cmd.Decode() == -1) {
                return;
            }
            cmd.Execute();
            // The partner answered, so it may be asked for the next chunk at
            // once, also when this one was not taken.
            if (const auto link = engine_context_.LinkAt(cmd.body_.peer_id, sender)) {
                link->may_request_ = true;
            }
            LogMessage("$$$$$ 2: Receive a CMDID_QUERYDATA_RES cmd from " + cmd.body_.peer_id +
                       " file: " + cmd.body_.file_id + " chunk: " + std::to_string(cmd.body_.chunk_index));
            return;
        }
        case CMDID_NATPUNCH_RES: {
            // Only the tracker relays punch requests; from anyone else a 301
            // would make us send datagrams to any address it names.
            if (sender != manager_.tracker_endpoint_) {
                return;
            }
            CRecvNatPunchCmd cmd(datagram, length);
            if (cmd.Process() == -1) {
                return;
            }
            const udp::endpoint target(asio::ip::address_v4(cmd.body_.ip), cmd.body_.port);
            LogMessage("+++ 3: Receive a CMDID_NATPUNCH_RES cmd from " + cmd.body_.partner_id + " " +
                       target.address().to_string() + ": " + std::to_string(cmd.body_.port));
            // The answer opens our NAT towards the asker, so that its next
            // handshake comes through.
            CSendHandShakeResCmd answer(cmd.body_.partner_id);
            if (answer.Process() == 0) {
                SendWithinBudget(answer.buffer_, target);
            }
            return;
        }
        default:
            LogMessage("!!! Receive a invalid cmd: " + std::to_string(cmd_id));
            return;
    }
}

bool CUdpServer::AskBudget(std::uint64_t answer_size, const udp::endpoint& to) {
    if (!to.address().is_v4()) {
        return false;
    }
    const std::uint32_t address = to.address().to_v4().to_uint();
    if (answer_size > UDP_DATAGRAM_MAX) {
        response_limit_.Refuse(address, answer_size, response_clock_());
        return false;
    }
    return response_limit_.Allow(address, static_cast<std::size_t>(answer_size), response_clock_());
}

void CUdpServer::SendWithinBudget(const CmdBuffer& datagram, const udp::endpoint& to) {
    if (AskBudget(datagram.Size(), to)) {
        SendTo(datagram.Data(), datagram.Size(), to);
    }
}

void CUdpServer::AnswerBitmapQuery(const std::string& file_id, const udp::endpoint& to) {
    // The record's length bounds the bitmap (a set holds each number once),
    // so a 60-byte query costs a lookup, not the decoding of a file's whole
    // chunk set, unless its answer can go. No record: an answer of count 0.
    std::uint64_t file_size = 0;
    std::uint32_t listed = 0;
    if (!context_->GetCachedFileExtent(file_id, file_size, listed)) {
        listed = 0;
    }
    const std::uint64_t bound = CSendResponseBitmapCmd::DatagramSize(manager_.peer_id_, file_id, listed);
    if (!AskBudget(bound, to)) {
        return;
    }
    CSendResponseBitmapCmd answer(manager_.peer_id_, file_id, *context_);
    if (answer.Process() == 0) {
        SendTo(answer.buffer_.Data(), answer.buffer_.Size(), to);
    }
}

void CUdpServer::AnswerDataRequest(const std::string& file_id, std::uint32_t chunk, const udp::endpoint& to) {
    const std::string failed = "! ! ! single_dbcache::instance().GetChunk failed!" + std::to_string(chunk);
    // A chunk's length follows from the file's size, so the answer's size is
    // known before the chunk is read. Without a record no chunk of the file
    // can be cached, and a chunk outside the file has none to give: the
    // asker gives up on its own time-out.
    std::uint64_t file_size = 0;
    std::uint32_t listed = 0;
    const std::uint32_t length =
        context_->GetCachedFileExtent(file_id, file_size, listed) ? ChunkLengthAt(file_size, chunk) : 0;
    if (length == 0) {
        LogMessage(failed);
        return;
    }
    if (!AskBudget(CSendResponseDataCmd::DatagramSize(manager_.peer_id_, file_id, length), to)) {
        return;
    }
    // A chunk the record lists but the cache lacks keeps its charge: the
    // budget stands for the lookups asked as much as for the bytes sent.
    CSendResponseDataCmd answer(manager_.peer_id_, file_id, chunk, *context_);
    if (answer.Process() == -1) {
        LogMessage(failed);
        return;
    }
    // A chunk stored at another length (by an older build, or cut by a disk
    // fault) is not that chunk of the file: served, the asker would store it
    // and its player would stop there. Kept, every bitmap would go on listing
    // it, and an asker picks the lowest chunk it lacks of those listed: it
    // would ask for this one again and again and never for those after it.
    const std::uint32_t stored = answer.body_.chunk_data.Size();
    if (stored != length) {
        LogMessage("! ! ! Cached chunk of wrong length, not served: " + file_id + " chunk: " + std::to_string(chunk) +
                   " length: " + std::to_string(stored) + " expected: " + std::to_string(length));
        engine_context_.DropCachedChunk(file_id, chunk);
        return;
    }
    SendTo(answer.buffer_.Data(), answer.buffer_.Size(), to);
}

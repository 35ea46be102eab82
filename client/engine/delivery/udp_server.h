#ifndef KESTROVIA_ENGINE_DELIVERY_UDP_SERVER_H
#define KESTROVIA_ENGINE_DELIVERY_UDP_SERVER_H

#include "engine/delivery/engine_command_context.h"
#include "engine/delivery/response_rate_limiter.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class CDownloadTaskMgr;
class CmdBuffer;

// The program's UDP port unless the command line names another; also where
// a partner behind the same public address is sent its handshakes.
constexpr std::uint16_t UDP_PORT_DEFAULT = 18181;

// Every datagram of a tracker or peer command is at most this long.
constexpr std::size_t UDP_DATAGRAM_MAX = 49152;

// The program's one UDP endpoint: every tracker and peer datagram arrives and
// leaves here. One receive is always pending; each completion dispatches the
// datagram by its command id and re-arms.
class CUdpServer : public std::enable_shared_from_this<CUdpServer> {
public:
    // Binds 0.0.0.0:port; throws the network library's system error when the
    // port cannot be had (another instance holds it, for one).
    CUdpServer(boost::asio::io_context& io, std::uint16_t port, CDownloadTaskMgr& manager);
    ~CUdpServer();

    CUdpServer(const CUdpServer&) = delete;
    CUdpServer& operator=(const CUdpServer&) = delete;

    void StartReceive();
    // False, and nothing sent, for a datagram longer than UDP_DATAGRAM_MAX.
    bool SendTo(const std::uint8_t* data, std::size_t length, const boost::asio::ip::udp::endpoint& endpoint);

    std::uint16_t LocalPort() const { return socket_.local_endpoint().port(); }

    // The clock of the answers' rate limit; tests set their own.
    void SetResponseClock(std::function<ResponseRateLimiter::Clock::time_point()> now) {
        response_clock_ = std::move(now);
    }
    // What the received commands act on, the engine's own unless a test puts
    // one here that wraps it to see what the handlers ask.
    void SetCommandContext(ICommandContext& context) { context_ = &context; }

private:
    void HandleSend(const boost::system::error_code& error, std::size_t bytes);
    void HandleReceive(const boost::system::error_code& error, std::size_t bytes);
    void Dispatch(std::uint16_t cmd_id, std::size_t bytes);
    // Every answer a datagram draws (212, 214, 216) is asked of the budget
    // with its size; one whose size dwarfs its request (214, 216) before
    // anything of it is read or built: true when it may go. One larger than
    // a datagram, or over budget, is dropped, counted and charged to its
    // destination all the same.
    bool AskBudget(std::uint64_t answer_size, const boost::asio::ip::udp::endpoint& to);
    // A built answer, sent when the budget holds its size.
    void SendWithinBudget(const CmdBuffer& datagram, const boost::asio::ip::udp::endpoint& to);
    void AnswerBitmapQuery(const std::string& file_id, const boost::asio::ip::udp::endpoint& to);
    void AnswerDataRequest(const std::string& file_id, std::uint32_t chunk, const boost::asio::ip::udp::endpoint& to);

    CDownloadTaskMgr& manager_;
    EngineCommandContext engine_context_;
    ICommandContext* context_ = &engine_context_;
    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::endpoint sender_endpoint_{boost::asio::ip::udp::v4(), 0};
    // One byte more than any command: a datagram that fills it was longer
    // than a command may be, and what the receive kept of it is cut.
    std::array<std::uint8_t, UDP_DATAGRAM_MAX + 1> recv_buffer_;
    ResponseRateLimiter response_limit_;
    std::function<ResponseRateLimiter::Clock::time_point()> response_clock_{ResponseRateLimiter::Clock::now};
};

#endif

#ifndef KESTROVIA_UPDATER_HTTP_CLIENT_H
#define KESTROVIA_UPDATER_HTTP_CLIENT_H

#include "common/http_request.h"
#include "common/chunked_body_decoder.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace updater {

// Every request of the updater goes to this TCP service.
inline constexpr char UPDATER_HTTP_PORT[] = "80";
// A connected request is closed this long after its connection was made,
// whatever it is doing then.
inline constexpr std::chrono::seconds UPDATER_HTTP_DEADLINE{30};
// The largest body delivered, by Content-Length or chunked.
inline constexpr std::uint32_t UPDATER_BODY_MAX = 8388608;

// The completion of one request: the request path, the body and its length.
// The bytes are valid only during the call.
using HttpResponseCallback = std::function<void(const std::string& path, char* data, int length)>;

// One GET of one resource, the whole body handed to a callback.
//
//   constructor: resolve (synchronous; a failure leaves the client inert)
//   Request
//     -> handle_connect        (deadline armed: close() after 30 s, always)
//     -> handle_write_request
//     -> handle_read_headers
//          Content-Length: handle_read_content, piece by piece     -> callback
//          chunked:        handle_read_chunk_head / _body          -> callback
//
// The creator drops its pointer once Request() returns; the pending handlers
// and the deadline's wait keep the object alive. The callback runs at most
// once, after the connection is closed. A failure is reported only by the
// callback's absence, with a console line for network errors and bad answers.
//
// The body and the read area grow as bytes arrive, within the bounds above:
// the updater runs one client per pending file, all at once, and full-size
// areas up front would cost 16 MiB per client.
//
// Everything runs on the thread that runs `io`.
class CHttpClient : public std::enable_shared_from_this<CHttpClient> {
public:
    // `service` and `deadline` are seams for tests; the updater uses the
    // defaults.
    CHttpClient(const std::string& host, const std::string& path, boost::asio::io_context& io,
                HttpResponseCallback callback, const std::string& service = UPDATER_HTTP_PORT,
                std::chrono::steady_clock::duration deadline = UPDATER_HTTP_DEADLINE);
    ~CHttpClient();

    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // Once; the object must be owned by a shared pointer. Does nothing when
    // the host did not resolve.
    void Request();

    // The request's bytes as they go on the wire.
    std::vector<boost::asio::const_buffer> BuildRequest() const;

private:
    void close();
    void set_deadline();

    void handle_connect(const boost::system::error_code& error);
    void handle_write_request(const boost::system::error_code& error);
    void handle_read_headers(const boost::system::error_code& error);
    void handle_read_content(std::uint64_t length, const boost::system::error_code& error, std::size_t bytes);
    void handle_read_chunk_head(const boost::system::error_code& error, std::size_t bytes);
    void handle_read_chunk_body(const boost::system::error_code& error, std::size_t bytes);

    void ReadContent(std::uint64_t length);
    void ReadMoreContent(std::uint64_t length);
    void ReadChunked();
    void ContinueChunked();
    // An error of a read inside the body: end of stream is quiet.
    void ChunkReadFailed(const boost::system::error_code& error);
    void Deliver(std::size_t length);

    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::ip::tcp::resolver::results_type endpoints_;
    boost::asio::ip::tcp::socket socket_;
    std::string host_;
    std::string path_;
    HttpRequest request_;
    std::vector<boost::asio::const_buffer> request_buffers_;
    // The status line and header block with whatever follows them in the
    // same reads; bounded like the body, so a header block without an end
    // cannot grow for the whole deadline.
    boost::asio::streambuf response_{UPDATER_BODY_MAX};
    // Each read of the chunked body from the socket.
    std::vector<std::uint8_t> raw_;
    // The body as it is assembled; the callback gets a pointer into it.
    std::vector<std::uint8_t> body_;
    ChunkedBodyDecoder chunked_;
    boost::asio::steady_timer deadline_;
    std::chrono::steady_clock::duration deadline_after_;
    HttpResponseCallback callback_;
    bool resolved_ = false;
};

}  // namespace updater

#endif

#ifndef KESTROVIA_ENGINE_HTTP_HTTP_CLIENT_H
#define KESTROVIA_ENGINE_HTTP_HTTP_CLIENT_H

#include "common/http_request.h"
#include "common/chunked_body_decoder.h"
#include "engine/http/http_source_listener.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The media host's TCP service.
inline constexpr char HTTP_SOURCE_PORT[] = "10001";
// Every connected request is closed this long after its connection was made.
inline constexpr std::chrono::seconds HTTP_SOURCE_DEADLINE{15};
// The longest header block accepted (with any body bytes that came with it).
inline constexpr std::size_t HTTP_HEADER_BLOCK_MAX = 16384;
// The largest body accepted: one chunk.
inline constexpr std::uint32_t HTTP_BODY_MAX = 32768;

// One request against the HTTP media host for one download: a HEAD that
// learns the file's size, or a GET of one byte range of at most one chunk.
// One object, one connection, one request, which asks the server to close.
//
//   constructor: resolve (synchronous, may throw)
//   RequestHead / RequestData
//     -> handle_connect        (deadline armed: close() after 15 s, always)
//     -> handle_write_request
//     -> handle_read_headers   -- HEAD: OnFileSize
//          Content-Length: handle_read_content              -- OnSourceData
//          chunked:        handle_read_chunk_head / _body   -- OnSourceData
//
// An answer is delivered only as what was asked: a HEAD with a valid
// positive Content-Length; a 206 whose Content-Range starts at the range
// asked, ends inside it and describes the body; a 200 (the whole file) only
// to a range from 0 that holds it. Any other form fails the source.
//
// The creator drops its pointer once the request call returns; the pending
// handlers and the deadline's wait keep the object alive, so every client
// that connected lives until its deadline. Reports go to whatever `lookup`
// finds for the file id at that moment. Each range request ends in exactly
// one report: OnSourceData, OnSourceFailed, or OnChunkDone for an answer
// that did not come or came cut short, so that the range can be asked
// again. A HEAD ends in OnFileSize, OnSourceFailed or nothing: its task asks
// again once the HEAD is stale, and a chunk range of 0..0 must not be
// handed back for it. Whether the data is the file the task recorded (the
// total) and the range's length there is the task's to check.
//
// Everything runs on the thread that runs `io`.
class CHttpClient : public std::enable_shared_from_this<CHttpClient> {
public:
    // Resolves `host` with `service` (any family, TCP, address-configured
    // families only) and logs the first address. A failed resolve throws the
    // resolver's boost::system::system_error and logs nothing.
    CHttpClient(boost::asio::io_context& io, const std::string& host, const std::string& file_id,
                HttpSourceLookup lookup, const std::string& service = HTTP_SOURCE_PORT,
                std::chrono::steady_clock::duration deadline = HTTP_SOURCE_DEADLINE);
    ~CHttpClient();

    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // Only one of them, once; the object must be owned by a shared pointer.
    void RequestHead();
    void RequestData(std::uint64_t from, std::uint64_t to);

private:
    void Connect();
    std::vector<boost::asio::const_buffer> BuildRequest() const;
    void close();
    void set_deadline();

    void handle_connect(const boost::system::error_code& error);
    void handle_write_request(const boost::system::error_code& error);
    void handle_read_headers(const boost::system::error_code& error, std::size_t bytes);
    void handle_read_content(std::uint32_t length, const boost::system::error_code& error);
    void handle_read_chunk_head(const boost::system::error_code& error, std::size_t bytes);
    void handle_read_chunk_body(const boost::system::error_code& error, std::size_t bytes);

    void ReadContent(std::uint64_t length);
    void ReadChunked();
    // Acts on the decoder's status after a feed: deliver, fail, or read on.
    void ContinueChunked();
    // Ends a range request that delivers nothing without a failed source.
    void ReportChunkDone();
    // Ends a request whose answer is not of a form that was asked: logs
    // `why`, closes, and fails the source.
    void RefuseAnswer(const std::string& why);
    // False, after refusing the answer, for a body of `length` bytes that
    // is not the range the head announced (206) or does not fit the range
    // asked (200).
    bool BodyFitsRange(std::uint64_t length);
    void Deliver(std::uint32_t length);
    std::shared_ptr<HttpSourceListener> FindTask() const;

    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::ip::tcp::resolver::results_type endpoints_;
    boost::asio::ip::tcp::socket socket_;
    std::string host_;
    std::string file_id_;
    HttpSourceLookup lookup_;
    HttpRequest request_;
    bool head_request_ = false;
    // Of a 206 answer: its Content-Range's length and total. 0 for a 200,
    // whose body is the whole file.
    std::uint64_t range_length_ = 0;
    std::uint64_t range_total_ = 0;
    std::vector<boost::asio::const_buffer> request_buffers_;
    // The header block and whatever body bytes arrive with it.
    boost::asio::streambuf response_{HTTP_HEADER_BLOCK_MAX};
    // Chunked coding: each read from the socket after the header block.
    std::array<std::uint8_t, HTTP_BODY_MAX> raw_;
    // The body while it is assembled; OnSourceData reads it from here.
    std::array<std::uint8_t, HTTP_BODY_MAX + 3> body_;
    ChunkedBodyDecoder chunked_;
    boost::asio::steady_timer deadline_;
    std::chrono::steady_clock::duration deadline_after_;
};

#endif

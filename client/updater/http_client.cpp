#include "updater/http_client.h"

#include "common/http_response_head.h"
#include "updater/console.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace updater {

namespace {

constexpr char kHeaderBlockEnd[] = "\r\n\r\n";
constexpr char kErrorPrefix[] = "http client error: ";

constexpr std::uint32_t kStatusOk = 200;
constexpr std::uint32_t kStatusPartialContent = 206;

// The most bytes one read from the socket takes; the body grows by what each
// read brought.
constexpr std::size_t kReadStep = 65536;

}  // namespace

CHttpClient::CHttpClient(const std::string& host, const std::string& path, asio::io_context& io,
                         HttpResponseCallback callback, const std::string& service,
                         std::chrono::steady_clock::duration deadline)
    : resolver_(io),
      socket_(io),
      host_(host),
      path_(path),
      chunked_(body_, UPDATER_BODY_MAX),
      deadline_(io),
      deadline_after_(deadline),
      callback_(std::move(callback)) {
    request_.uri = path_;
    boost::system::error_code error;
    endpoints_ = resolver_.resolve(host_, service, tcp::resolver::address_configured, error);
    if (error || endpoints_.empty()) {
        // Quietly: the check simply has no effect.
        resolver_.cancel();
        return;
    }
    resolved_ = true;
}

CHttpClient::~CHttpClient() = default;

void CHttpClient::Request() {
    if (!resolved_) {
        return;
    }
    request_.method = "GET";
    request_.headers = {{"Host", host_}, {"Accept", "*/*"}, {"Connection", "close"}};
    asio::async_connect(socket_, endpoints_,
                        [self = shared_from_this()](const boost::system::error_code& error, const tcp::endpoint&) {
                            self->handle_connect(error);
                        });
}

std::vector<asio::const_buffer> CHttpClient::BuildRequest() const {
    std::vector<asio::const_buffer> buffers;
    for (std::string_view piece : SerializeHttpRequest(request_)) {
        buffers.emplace_back(piece.data(), piece.size());
    }
    return buffers;
}

void CHttpClient::close() {
    resolver_.cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
}

void CHttpClient::set_deadline() {
    // Never cancelled: it holds the object until it fires, and its close()
    // ends whatever the request is still waiting for.
    deadline_.expires_from_now(deadline_after_);
    deadline_.async_wait([self = shared_from_this()](const boost::system::error_code&) { self->close(); });
}

void CHttpClient::handle_connect(const boost::system::error_code& error) {
    if (error) {
        PrintLine(kErrorPrefix + error.message());
        close();
        return;
    }
    set_deadline();
    request_buffers_ = BuildRequest();
    asio::async_write(socket_, request_buffers_,
                      [self = shared_from_this()](const boost::system::error_code& write_error, std::size_t) {
                          self->handle_write_request(write_error);
                      });
}

void CHttpClient::handle_write_request(const boost::system::error_code& error) {
    if (error) {
        PrintLine(kErrorPrefix + error.message());
        close();
        return;
    }
    asio::async_read_until(socket_, response_, kHeaderBlockEnd,
                           [self = shared_from_this()](const boost::system::error_code& read_error, std::size_t) {
                               self->handle_read_headers(read_error);
                           });
}

void CHttpClient::handle_read_headers(const boost::system::error_code& error) {
    if (error) {
        // End of stream, and a header block that filled the buffer without
        // its empty line, count alike.
        PrintLine(kErrorPrefix + error.message());
        close();
        return;
    }
    const std::string_view buffered(static_cast<const char*>(response_.data().data()), response_.size());
    const HttpResponseHead head = ParseHttpResponseHead(buffered);
    if (head.has_status_line) {
        PrintLine("http response: " + head.status_line);
    }
    if (!head.valid) {
        // Left to the deadline, like a refused status.
        PrintLine("Invalid http response");
        return;
    }
    if (head.status_code != kStatusOk && head.status_code != kStatusPartialContent) {
        PrintLine("Response returned with status code " + std::to_string(head.status_code));
        return;
    }
    response_.consume(head.head_size);
    if (head.IsChunked()) {
        ReadChunked();
    } else {
        ReadContent(head.content_length);
    }
}

void CHttpClient::ReadContent(std::uint64_t length) {
    const std::size_t with_head = response_.size();
    if (length == 0 || length > UPDATER_BODY_MAX || with_head > length) {
        close();
        return;
    }
    const auto* first = static_cast<const std::uint8_t*>(response_.data().data());
    body_.assign(first, first + with_head);
    response_.consume(with_head);
    if (body_.size() == length) {
        Deliver(body_.size());
        return;
    }
    ReadMoreContent(length);
}

void CHttpClient::ReadMoreContent(std::uint64_t length) {
    const std::size_t have = body_.size();
    const std::size_t step = std::min<std::uint64_t>(kReadStep, length - have);
    body_.resize(have + step);
    socket_.async_read_some(
        asio::buffer(body_.data() + have, step),
        [self = shared_from_this(), length, have](const boost::system::error_code& error, std::size_t bytes) {
            self->body_.resize(have + bytes);
            self->handle_read_content(length, error, bytes);
        });
}

void CHttpClient::handle_read_content(std::uint64_t length, const boost::system::error_code& error, std::size_t) {
    if (!error) {
        if (body_.size() == length) {
            Deliver(body_.size());
        } else {
            ReadMoreContent(length);
        }
        return;
    }
    if (error != asio::error::eof) {
        // Among them the abort that the deadline's close causes.
        PrintLine(kErrorPrefix + error.message());
    }
    close();
}

void CHttpClient::ReadChunked() {
    chunked_.Reset();
    const std::size_t with_head = response_.size();
    if (with_head > 0) {
        chunked_.Feed(static_cast<const std::uint8_t*>(response_.data().data()), with_head);
        response_.consume(with_head);
    }
    ContinueChunked();
}

void CHttpClient::ContinueChunked() {
    switch (chunked_.status()) {
        case ChunkedBodyDecoder::Status::Done:
            Deliver(chunked_.total());
            return;
        case ChunkedBodyDecoder::Status::Failed:
            close();
            return;
        case ChunkedBodyDecoder::Status::NeedMore:
            break;
    }
    raw_.resize(kReadStep);
    auto self = shared_from_this();
    if (chunked_.phase() == ChunkedBodyDecoder::Phase::SizeLine) {
        socket_.async_read_some(asio::buffer(raw_), [self](const boost::system::error_code& error, std::size_t bytes) {
            self->handle_read_chunk_head(error, bytes);
        });
    } else {
        socket_.async_read_some(asio::buffer(raw_), [self](const boost::system::error_code& error, std::size_t bytes) {
            self->handle_read_chunk_body(error, bytes);
        });
    }
}

void CHttpClient::handle_read_chunk_head(const boost::system::error_code& error, std::size_t bytes) {
    if (error) {
        ChunkReadFailed(error);
        return;
    }
    chunked_.Feed(raw_.data(), bytes);
    ContinueChunked();
}

void CHttpClient::handle_read_chunk_body(const boost::system::error_code& error, std::size_t bytes) {
    if (error) {
        ChunkReadFailed(error);
        return;
    }
    chunked_.Feed(raw_.data(), bytes);
    ContinueChunked();
}

void CHttpClient::ChunkReadFailed(const boost::system::error_code& error) {
    if (error == asio::error::eof) {
        // Quietly; the deadline closes our end.
        return;
    }
    PrintLine(kErrorPrefix + error.message());
    close();
}

void CHttpClient::Deliver(std::size_t length) {
    close();
    std::vector<std::uint8_t>().swap(raw_);
    if (callback_) {
        callback_(path_, reinterpret_cast<char*>(body_.data()), static_cast<int>(length));
    }
    // The client lives on until its deadline fires; the body is not needed
    // after the call.
    std::vector<std::uint8_t>().swap(body_);
}

}  // namespace updater

#include "engine/http/http_client.h"

#include "common/http_response_head.h"
#include "engine/base/logger.h"

#include <boost/asio/error.hpp>
#include <boost/format.hpp>
#include <boost/system/system_error.hpp>

#include <cstring>
#include <string_view>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr char kHeaderBlockEnd[] = "\r\n\r\n";

constexpr char kHost[] = "Host";
constexpr char kAccept[] = "Accept";
constexpr char kRange[] = "Range";
constexpr char kConnection[] = "Connection";
constexpr char kClose[] = "close";

constexpr std::uint32_t kStatusOk = 200;
constexpr std::uint32_t kStatusPartialContent = 206;

const char* ChunkedFailureText(ChunkedBodyDecoder::Failure failure) {
    switch (failure) {
        case ChunkedBodyDecoder::Failure::EmptyBody:
            return "!_! http chunked body is empty";
        case ChunkedBodyDecoder::Failure::BodyTooLarge:
            return "!_! http chunked body is larger than 32768 bytes";
        case ChunkedBodyDecoder::Failure::NoHexDigit:
            return "!_! http chunk size line does not begin with a hexadecimal digit";
        case ChunkedBodyDecoder::Failure::SizeLineTooLong:
            return "!_! http chunk size line is too long";
        case ChunkedBodyDecoder::Failure::None:
            break;
    }
    return "!_! http chunked body error";
}

}  // namespace

CHttpClient::CHttpClient(asio::io_context& io, const std::string& host, const std::string& file_id,
                         HttpSourceLookup lookup, const std::string& service,
                         std::chrono::steady_clock::duration deadline)
    : resolver_(io),
      socket_(io),
      host_(host),
      file_id_(file_id),
      lookup_(std::move(lookup)),
      chunked_(body_.data(), HTTP_BODY_MAX),
      deadline_(io),
      deadline_after_(deadline) {
    endpoints_ = resolver_.resolve(host_, service, tcp::resolver::address_configured);
    if (endpoints_.empty()) {
        throw boost::system::system_error(asio::error::host_not_found);
    }
    const std::string first_address = endpoints_.begin()->endpoint().address().to_string();
    LogMessage(boost::str(boost::format("# create a http client, request to %1%") % first_address));
    request_.uri = file_id_;
}

CHttpClient::~CHttpClient() = default;

void CHttpClient::RequestHead() {
    LogMessage("  ~~~~~~ CHttpClient->RequestHead");
    head_request_ = true;
    request_.method = "HEAD";
    request_.range_from = 0;
    request_.range_to = 0;
    request_.headers = {{kHost, host_}, {kAccept, "*/*"}, {kConnection, kClose}};
    Connect();
}

void CHttpClient::RequestData(std::uint64_t from, std::uint64_t to) {
    LogMessage(boost::str(boost::format("Request http data(%1%,%2%)") % from % to));
    head_request_ = false;
    request_.method = "GET";
    request_.range_from = from;
    request_.range_to = to;
    request_.headers = {{kHost, host_},
                        {kRange, "bytes=" + std::to_string(from) + "-" + std::to_string(to)},
                        {kConnection, kClose}};
    Connect();
}

void CHttpClient::Connect() {
    // Tries the resolved addresses in their order, on a fresh socket each.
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
    if (socket_.is_open()) {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }
}

void CHttpClient::set_deadline() {
    // Never cancelled: it holds the object until it fires, and its close() is
    // what ends a request that is still waiting for bytes.
    deadline_.expires_after(deadline_after_);
    deadline_.async_wait([self = shared_from_this()](const boost::system::error_code&) { self->close(); });
}

std::shared_ptr<HttpSourceListener> CHttpClient::FindTask() const {
    return lookup_ ? lookup_(file_id_) : nullptr;
}

void CHttpClient::ReportChunkDone() {
    if (head_request_) {
        return;
    }
    if (auto task = FindTask()) {
        task->OnChunkDone(request_.range_from, request_.range_to);
    }
}

void CHttpClient::RefuseAnswer(const std::string& why) {
    LogMessage(why);
    close();
    if (auto task = FindTask()) {
        task->OnSourceFailed();
    }
}

bool CHttpClient::BodyFitsRange(std::uint64_t length) {
    if (range_length_ != 0 && length != range_length_) {
        RefuseAnswer(boost::str(boost::format("!_! http body of %1% bytes is not the %2% bytes of its Content-Range") %
                                length % range_length_));
        return false;
    }
    if (range_length_ == 0 && length > request_.range_to - request_.range_from + 1) {
        RefuseAnswer(boost::str(boost::format("!_! http 200 answer of %1% bytes does not fit the range %2%-%3%") %
                                length % request_.range_from % request_.range_to));
        return false;
    }
    return true;
}

void CHttpClient::handle_connect(const boost::system::error_code& error) {
    if (error) {
        // No deadline yet: the object ends with this handler.
        LogMessage("Error: " + error.message());
        ReportChunkDone();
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
        LogMessage("Error: " + error.message());
        ReportChunkDone();
        close();
        return;
    }
    asio::async_read_until(
        socket_, response_, kHeaderBlockEnd,
        [self = shared_from_this()](const boost::system::error_code& read_error, std::size_t bytes) {
            self->handle_read_headers(read_error, bytes);
        });
}

void CHttpClient::handle_read_headers(const boost::system::error_code& error, std::size_t) {
    if (error == asio::error::not_found) {
        // The buffer filled up without an empty line: too long a header block.
        LogMessage("Invalid http response");
        close();
        ReportChunkDone();
        return;
    }
    if (error) {
        LogMessage(boost::str(boost::format("!_! handle_read_headers error: %1%") % error.message()));
        close();
        ReportChunkDone();
        return;
    }

    const std::string_view buffered(static_cast<const char*>(response_.data().data()), response_.size());
    const HttpResponseHead head = ParseHttpResponseHead(buffered);
    if (head.has_status_line) {
        LogMessage(head.status_line);
    }
    if (!head.valid) {
        LogMessage("Invalid http response");
        close();
        ReportChunkDone();
        return;
    }
    if (head.status_code != kStatusOk && head.status_code != kStatusPartialContent) {
        LogMessage(boost::str(boost::format("Response returned with status code %1%") % head.status_code));
        // The media server ends the playback on this; the connection is left
        // to the deadline.
        if (auto task = FindTask()) {
            task->OnSourceFailed();
        }
        return;
    }
    ForEachHeaderLine(buffered, head, [](std::string_view line) { LogMessage(std::string(line)); });
    response_.consume(head.head_size);

    if (head_request_) {
        // Whatever follows the header block of a HEAD answer is ignored. A
        // chunked answer's length is not its Content-Length, and without a
        // size there is nothing to fetch: recorded, 0 would stay for good.
        if (head.IsChunked() || head.content_length == 0) {
            RefuseAnswer("!_! http head answer without a usable Content-Length");
            return;
        }
        close();
        LogMessage("------- response end , have get a head");
        if (auto task = FindTask()) {
            task->OnFileSize(head.content_length);
        }
        return;
    }
    if (head.status_code == kStatusPartialContent) {
        // Every byte is placed by the range it claims, so it must be the
        // range asked: from its first byte, inside its last.
        if (!head.content_range || head.range_first != request_.range_from ||
            head.range_last > request_.range_to) {
            RefuseAnswer(boost::str(boost::format("!_! http 206 answer without a Content-Range of the range %1%-%2%") %
                                    request_.range_from % request_.range_to));
            return;
        }
        range_length_ = head.range_last - head.range_first + 1;
        range_total_ = head.range_total;
    } else if (request_.range_from != 0) {
        // A 200 carries the whole file, which starts at 0.
        RefuseAnswer(boost::str(boost::format("!_! http 200 answer to the range %1%-%2%") % request_.range_from %
                                request_.range_to));
        return;
    }
    if (head.IsChunked()) {
        ReadChunked();
    } else {
        ReadContent(head.content_length);
    }
}

void CHttpClient::ReadContent(std::uint64_t length) {
    const std::size_t with_head = response_.size();
    // None of these is an answer cut short: asked again, the host would give
    // the same.
    if (length == 0) {
        RefuseAnswer("!_! http response without a body");
    } else if (length > HTTP_BODY_MAX) {
        RefuseAnswer(boost::str(boost::format("!_! http content length %1% is larger than %2% bytes") % length %
                                HTTP_BODY_MAX));
    } else if (with_head > length) {
        RefuseAnswer(boost::str(boost::format("!_! http response has %1% body bytes for a content length of %2%") %
                                with_head % length));
    } else if (BodyFitsRange(length)) {
        const auto body_length = static_cast<std::uint32_t>(length);
        std::memcpy(body_.data(), response_.data().data(), with_head);
        response_.consume(with_head);
        asio::async_read(socket_, asio::buffer(body_.data() + with_head, body_length - with_head),
                         [self = shared_from_this(), body_length](const boost::system::error_code& error, std::size_t) {
                             self->handle_read_content(body_length, error);
                         });
    }
}

void CHttpClient::handle_read_content(std::uint32_t length, const boost::system::error_code& error) {
    if (!error) {
        Deliver(length);
        return;
    }
    if (error == asio::error::eof) {
        // The server closed early; the deadline closes our end.
        LogMessage("!_! http read content eof");
        ReportChunkDone();
        return;
    }
    LogMessage(
        boost::str(boost::format("!_! http read content error: %1%, read length: %2%") % error.message() % length));
    close();
    ReportChunkDone();
}

void CHttpClient::ReadChunked() {
    chunked_.Reset();
    const std::size_t with_head = response_.size();
    if (with_head == 0) {
        LogMessage("## http only receive http head");
    } else {
        chunked_.Feed(static_cast<const std::uint8_t*>(response_.data().data()), with_head);
        response_.consume(with_head);
    }
    ContinueChunked();
}

void CHttpClient::ContinueChunked() {
    switch (chunked_.status()) {
        case ChunkedBodyDecoder::Status::Done:
            if (BodyFitsRange(chunked_.total())) {
                LogMessage("------- response end , have get a chunk " + std::to_string(request_.range_from) + "  " +
                           std::to_string(request_.range_to));
                Deliver(chunked_.total());
            }
            return;
        case ChunkedBodyDecoder::Status::Failed:
            RefuseAnswer(ChunkedFailureText(chunked_.failure()));
            return;
        case ChunkedBodyDecoder::Status::NeedMore:
            break;
    }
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
    if (!error) {
        chunked_.Feed(raw_.data(), bytes);
        ContinueChunked();
        return;
    }
    if (error == asio::error::eof) {
        // Quietly; the deadline closes our end.
        ReportChunkDone();
        return;
    }
    LogMessage("Error: " + error.message() + "\n");
    close();
    ReportChunkDone();
}

void CHttpClient::handle_read_chunk_body(const boost::system::error_code& error, std::size_t bytes) {
    if (!error) {
        chunked_.Feed(raw_.data(), bytes);
        ContinueChunked();
        return;
    }
    if (error == asio::error::eof) {
        ReportChunkDone();
        return;
    }
    LogMessage("Error: " + error.message());
    close();
    ReportChunkDone();
}

void CHttpClient::Deliver(std::uint32_t length) {
    if (auto task = FindTask()) {
        // A 200's body is the whole file.
        task->OnSourceData(request_.range_from, request_.range_to, body_.data(), length,
                           range_length_ != 0 ? range_total_ : length);
    }
    chunked_.Reset();
    close();
}

#ifndef KESTROVIA_MEDIA_RTSP_PACKET_H
#define KESTROVIA_MEDIA_RTSP_PACKET_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <string>

// Values of CRTSPPacket::kind.
constexpr std::uint32_t RTSP_PACKET_REQUEST = 0;
constexpr std::uint32_t RTSP_PACKET_ANSWER = 1;

// A request head, end line included, must fit in this many bytes; Parse
// never takes more than this from its input.
constexpr std::size_t RTSP_MAX_HEAD_SIZE = 16384;
// A player's request lines are short; a longer one (its line feed not
// counted) ends the connection.
constexpr std::size_t RTSP_MAX_REQUEST_LINE = 2048;
// The largest body a request may announce: the session's body area.
constexpr int RTSP_MAX_BODY_SIZE = 4096;

// Results of CRTSPPacket::Parse besides a body length of 0..RTSP_MAX_BODY_SIZE.
// A bad request has had its whole head consumed, so the reader can go on with
// the next head; after the other two the connection cannot be resynchronised.
constexpr int RTSP_PARSE_BAD_REQUEST = -1;     // drop it, read the next head
constexpr int RTSP_PARSE_HEAD_INCOMPLETE = -2; // no end line within the input or the bound
constexpr int RTSP_PARSE_BODY_TOO_LARGE = -3;  // Content-Length above RTSP_MAX_BODY_SIZE
constexpr int RTSP_PARSE_LINE_TOO_LONG = -4;   // request line above RTSP_MAX_REQUEST_LINE; the head is left unread

// One RTSP message: a request parsed from the player's connection, or an
// answer that the session fills and writes. The session reads and writes the
// fields directly where there is no accessor.
//
// Parsing echoes every line it reads to standard output (the windowless
// program's only trace of the requests besides the log).
class CRTSPPacket {
public:
    CRTSPPacket();

    // Reads one request head, up to and including its end line (a line that
    // is exactly "\r"), and nothing behind it: a body or the next request
    // stays in `input`. Headers are replaced; method, URI, prefix and version
    // keep their values until a request line replaces them.
    //
    // Returns the "Content-Length" value (0 without one, leading blanks
    // skipped and digits read as far as they go, no digit giving 0), or one
    // of the RTSP_PARSE_ results above. A negative Content-Length is a bad
    // request, and so is a head that has no request line before its end line.
    int Parse(std::istream& input);

    // 0, or -1 when the line is no request line (fields then unchanged).
    int ParseRequestLine(const std::string& line);
    // Always 0; a line that is no header line is ignored.
    int ParseHeaderLine(const std::string& line);

    void SetHeader(const std::string& name, const std::string& value);
    // The value, or an empty one, which is then stored under that name.
    std::string GetHeader(const std::string& name);
    void SetStatusCode(const std::string& code);
    // Sets "Date" to the current UTC time, as "Thu, Sep 25 2014 10:11:12 GMT"
    // (English names whatever the process locale).
    void AddDateHeader();

    std::string GetMethod() const;
    std::string GetUri() const;
    std::string GetUrlPrefix() const;

    // The answer's text: status line, headers in byte order of their names,
    // an empty line and the body. Also kept in `text`.
    std::string Serialize();

    // Prints the request to standard output.
    void Dump() const;

    // Clears kind, method, URI, body, text and version; status code,
    // headers and prefix stay.
    void Reset();

    std::uint32_t kind;
    std::string method;
    std::string uri;         // from its "/" on, query included; empty when absent
    std::string status_code; // such as "200"
    std::map<std::string, std::string> headers; // names compared byte by byte
    std::string body;
    std::string text;        // as last written by Serialize
    int major;
    int minor;
    std::string url_prefix;  // scheme, "://", dotted address and ":554"; empty when absent
};

// The reason phrase of a status code text, empty for a code that the status
// table does not list.
std::string ReasonPhrase(const std::string& code);

#endif

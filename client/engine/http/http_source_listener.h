#ifndef KESTROVIA_ENGINE_HTTP_HTTP_SOURCE_LISTENER_H
#define KESTROVIA_ENGINE_HTTP_HTTP_SOURCE_LISTENER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What an HTTP source request reports to the download that made it. The
// download task implements it; the client never holds one between reports
// (see HttpSourceLookup), so a task that went away meanwhile just misses them.
class HttpSourceListener {
public:
    virtual ~HttpSourceListener() = default;

    // A HEAD answer's content length: always a positive number.
    virtual void OnFileSize(std::uint64_t size) = 0;
    // A range answer's body: `from` and `to` are the range that was asked,
    // `length` the body bytes received, which start at `from`; `total` the
    // size of the host's file as the answer gives it. Only the task knows
    // the size it recorded, and so where the range asked ends in the file.
    // `data` is valid during the call only.
    virtual void OnSourceData(std::uint64_t from, std::uint64_t to, const std::uint8_t* data, std::uint32_t length,
                              std::uint64_t total) = 0;
    // The range request ended without data and without a failed source (no
    // connection, an answer cut short): the range may be asked again. Never
    // called for a HEAD request.
    virtual void OnChunkDone(std::uint64_t from, std::uint64_t to) = 0;
    // The source answered with a status other than 200 and 206, or with an
    // answer that cannot be what was asked (a HEAD without a usable length,
    // another range, a body that is not the range's): asked again, it would
    // come back the same.
    virtual void OnSourceFailed() = 0;

protected:
    HttpSourceListener() = default;
    HttpSourceListener(const HttpSourceListener&) = default;
    HttpSourceListener& operator=(const HttpSourceListener&) = default;
};

// Finds the listener of a file id at report time; an empty result drops the
// report.
using HttpSourceLookup = std::function<std::shared_ptr<HttpSourceListener>(const std::string& file_id)>;

#endif

#ifndef KESTROVIA_ENGINE_BASE_LOGGER_SERVICE_H
#define KESTROVIA_ENGINE_BASE_LOGGER_SERVICE_H

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

// The log file's size bound: start-up deletes a larger file, and during a
// run a line that would carry the file past it goes to a file started anew.
constexpr std::uintmax_t LOG_SIZE_LIMIT = 0x2000000;

namespace services {

// The log file's writer: a service of the main I/O service that runs a private
// I/O service on a thread of its own. Callers format their line on their own
// thread and post it; only the logger thread touches the file, so a log call
// never waits for the disk and lines keep the order of the calls.
class logger_service : public boost::asio::io_context::service {
public:
    static boost::asio::io_context::id id;

    explicit logger_service(boost::asio::io_context& owner);
    // Writes every line still queued, then joins the logger thread.
    ~logger_service() override;

    logger_service(const logger_service&) = delete;
    logger_service& operator=(const logger_service&) = delete;

    // Opens `path` for appending on the logger thread; earlier-posted lines go
    // to whatever file was open before. The file never grows past
    // `size_limit` bytes (unless one line alone is larger).
    void Open(const std::string& path, std::uintmax_t size_limit = LOG_SIZE_LIMIT);
    void LogMessage(const std::string& identifier, const std::string& message);

private:
    void shutdown() override {}

    void OpenLogFile(const std::string& path, std::uintmax_t size_limit);
    // `identifier_length`: how much of `text` is the identifier.
    void WriteLogLine(const std::string& text, std::size_t identifier_length);
    // Deletes the file and opens it afresh, as start-up does with a file
    // over the limit, with a first line that says so.
    void StartAnew(const std::string& stamp, const std::string& identifier);

    boost::asio::io_context work_io_;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::unique_ptr<std::thread> thread_;
    std::ofstream file_;
    std::string path_;
    std::uintmax_t size_limit_ = LOG_SIZE_LIMIT;
    std::uintmax_t size_ = 0;  // bytes in the file, as far as this logger knows
};

}  // namespace services

#endif

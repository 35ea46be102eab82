#ifndef KESTROVIA_ENGINE_BASE_LOGGER_SERVICE_H
#define KESTROVIA_ENGINE_BASE_LOGGER_SERVICE_H

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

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
    // to whatever file was open before.
    void Open(const std::string& path);
    void LogMessage(const std::string& identifier, const std::string& message);

private:
    void shutdown() override {}

    void OpenLogFile(const std::string& path);
    void WriteLogLine(const std::string& text);

    boost::asio::io_context work_io_;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::unique_ptr<std::thread> thread_;
    std::ofstream file_;
};

}  // namespace services

#endif

#ifndef KESTROVIA_TESTS_SUPPORT_LOG_CAPTURE_H
#define KESTROVIA_TESTS_SUPPORT_LOG_CAPTURE_H

#include "engine/base/logger.h"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// Installs a real logger on a private I/O service, writing to a temporary
// file, as g_logger for the lifetime of the object. Finish() winds it down as
// main does (logger first, then its I/O service, which writes what is queued)
// and returns the file's lines.
class LogCapture {
public:
    // `existing` is written to the file before the logger opens it.
    explicit LogCapture(const std::string& existing = "");
    ~LogCapture();

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::string& Path() const { return path_; }
    std::vector<std::string> Finish();

    // Only the text after "[time] [20140925]: " of each stamped line, and
    // unstamped lines unchanged.
    static std::vector<std::string> Messages(const std::vector<std::string>& lines);

private:
    void Stop();

    std::string path_;
    std::unique_ptr<boost::asio::io_context> io_;
    std::unique_ptr<services::logger> logger_;
};

}  // namespace testing_support

#endif

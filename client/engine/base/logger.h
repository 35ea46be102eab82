#ifndef KESTROVIA_ENGINE_BASE_LOGGER_H
#define KESTROVIA_ENGINE_BASE_LOGGER_H

#include "engine/base/logger_service.h"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

namespace services {

class logger_service;

// The program's one logger: binds an identifier to the logger service of an
// I/O service. Every line it writes reads "[time] identifier: message".
class logger {
public:
    logger(boost::asio::io_context& io, const std::string& identifier);
    ~logger();

    logger(const logger&) = delete;
    logger& operator=(const logger&) = delete;

    void Open(const std::string& path, std::uintmax_t size_limit = LOG_SIZE_LIMIT);
    void LogMessage(const std::string& message);

private:
    logger_service& service_;
    std::unique_ptr<std::string> identifier_;
};

}  // namespace services

// Set by main while its logger exists; every log call of the program goes
// through it.
extern services::logger* g_logger;

// Logs one message through g_logger; dropped while there is no logger (before
// main made it, or during the clean-up after main destroyed it).
void LogMessage(const std::string& message);

#endif

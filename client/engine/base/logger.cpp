#include "engine/base/logger.h"

#include "engine/base/logger_service.h"

services::logger* g_logger = nullptr;

namespace services {

logger::logger(boost::asio::io_context& io, const std::string& identifier)
    : service_(boost::asio::use_service<logger_service>(io)),
      identifier_(std::make_unique<std::string>(identifier)) {}

logger::~logger() = default;

void logger::Open(const std::string& path, std::uintmax_t size_limit) { service_.Open(path, size_limit); }

void logger::LogMessage(const std::string& message) { service_.LogMessage(*identifier_, message); }

}  // namespace services

void LogMessage(const std::string& message) {
    if (g_logger != nullptr) {
        g_logger->LogMessage(message);
    }
}

#include "kestrovia/startup.h"

#include "kestrovia/dispatch.h"
#include "engine/delivery/download_task_mgr.h"
#include "engine/base/logger.h"
#include "engine/cache/single_dbcache.h"
#include "kestrovia/wmp_network_service.h"
#include "media/rtsp_server.h"
#include "media/rtsp_session_mgr.h"
#include "platform/error_codes.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/sleep.h"
#include "platform/text_encoding.h"

#include <boost/asio/io_context.hpp>
#include <boost/filesystem.hpp>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>

namespace fs = boost::filesystem;

namespace {

constexpr char kRegistryKey[] = "Software\\kestrovia";
constexpr std::uint32_t kValueBufferBytes = 256;
constexpr char kLogFileName[] = "kestrovia.log";
constexpr char kLoggerIdentifier[] = "[20140925]";
constexpr char kLockFileName[] = "kestrovia.lock";
// The exit status of a program that could not lock its data directory.
constexpr int kExitDataDirectoryNotLocked = 1;
// The exit status when the program cannot go on without its cache: no cache
// opens and no new one can be made in the data directory.
constexpr int kExitNoCache = 1;

// Creates the data directory (one level) unless it is there already.
bool PrepareDataDirectory(const std::string& directory) {
    boost::system::error_code ec;
    const fs::file_status status = fs::status(directory, ec);
    if (fs::is_directory(status)) {
        return true;
    }
    if (status.type() != fs::file_not_found) {
        return false;  // a file, or a status that cannot be read
    }
    return fs::create_directory(directory, ec) && !ec;
}

// A log larger than the limit is deleted before the logger opens the path.
bool TrimLogFile(const std::string& path) {
    boost::system::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_not_found) {
        return true;
    }
    if (ec) {
        return false;
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        return false;  // a folder of that name, for one
    }
    if (size > LOG_SIZE_LIMIT) {
        fs::remove(path, ec);
        return !ec;
    }
    return true;
}

// Two programs on one data directory (the same registry, each PC of its own
// network) would write one cache through two handles, each over the other's
// pages. The lock is taken before the cache opens, and so before anything
// of it is read, and it lasts as long as the process.
bool LockDataDirectory(const std::string& directory) {
    const std::string path = platform::JoinPath(directory, kLockFileName);
    std::int64_t holder = 0;
    if (platform::LockFileForProcess(path, &holder)) {
        return true;
    }
    const std::uint32_t error = platform::GetLastError();
    if (error != platform::ERROR_LOCK_VIOLATION) {
        LogMessage("Error: cannot lock the data directory: " + path + " error " + std::to_string(error));
    } else if (holder > 0) {
        LogMessage("Error: the data directory is in use: " + path + " is locked by process " + std::to_string(holder));
    } else {
        LogMessage("Error: the data directory is in use: " + path + " is locked by another process");
    }
    return false;
}

// Everything from the logger on; returns the exit status when a step fails
// or the run loop ends.
int RunFromLogger(boost::asio::io_context& io, const std::string& data_directory, std::uint16_t udp_port) {
    DisableWmpNetworkService();
    if (!LockDataDirectory(data_directory)) {
        return kExitDataDirectoryNotLocked;
    }
    single_dbcache& cache = single_dbcache::instance();
    if (!cache.Open(data_directory)) {
        return kExitNoCache;
    }
    // The cache logs why it is lost; the program then ends the orderly way.
    bool cache_lost = false;
    cache.SetUnusableHandler([&io, &cache_lost] {
        cache_lost = true;
        io.stop();
    });
    struct ForgetHandler {
        single_dbcache& cache;
        ~ForgetHandler() { cache.SetUnusableHandler({}); }
    } forget{cache};
    if (!CDownloadTaskMgr::instance().Init(udp_port, io)) {
        // A second instance on this network ends here: its UDP port is taken.
        return cache_lost ? kExitNoCache : 0;
    }
    CDispatch dispatch(io);
    // Throws when it cannot listen (port 554 taken): the program ends the
    // same orderly way as after the other failures.
    CRTSPServer rtsp_server(RTSP_PORT, io);
    boost::system::error_code ec;
    io.run(ec);
    if (cache_lost) {
        return kExitNoCache;
    }
    if (ec) {
        return 0;
    }
    for (;;) {
        platform::Sleep(5000);
    }
}

}  // namespace

std::uint16_t ParseUdpPort(int argc, const char* const argv[]) {
    if (argc == 2) {
        return static_cast<std::uint16_t>(std::atoi(argv[1]));
    }
    return UDP_PORT_DEFAULT;
}

bool ReadDataDirectory(std::string* directory) {
    platform::RegistryKey key;
    if (platform::OpenKey(platform::HiveKey(platform::Hive::kCurrentUser), kRegistryKey, platform::KEY_READ, &key) !=
        platform::ERROR_SUCCESS) {
        *directory = platform::kDefaultWorkDir;
        return true;
    }
    std::uint8_t value[kValueBufferBytes];
    std::uint32_t size = sizeof value;
    const std::uint32_t rc = platform::QueryValueWide(key, "", value, &size);
    platform::CloseKey(key);
    if (rc != platform::ERROR_SUCCESS) {
        return false;
    }
    std::u16string units = platform::DecodeUtf16Le(value, size);
    const std::size_t nul = units.find(u'\0');
    if (nul != std::u16string::npos) {
        units.resize(nul);
    }
    *directory = platform::Utf16ToAnsi(units);
    return true;
}

int RunKestrovia(int argc, const char* const argv[]) {
    // What the program echoes goes to standard output; when that is a pipe
    // whose reader has gone, the write must fail quietly (as it does on
    // Windows) instead of ending the process. Socket writes are covered too.
    std::signal(SIGPIPE, SIG_IGN);
    const std::uint16_t udp_port = ParseUdpPort(argc, argv);

    std::string data_directory;
    if (!ReadDataDirectory(&data_directory) || !PrepareDataDirectory(data_directory)) {
        return 0;
    }
    const std::string log_path = platform::JoinPath(data_directory, kLogFileName);
    if (!TrimLogFile(log_path)) {
        return 0;
    }

    auto io = std::make_unique<boost::asio::io_context>();
    std::unique_ptr<services::logger> logger;
    int status = 0;
    try {
        logger = std::make_unique<services::logger>(*io, kLoggerIdentifier);
        g_logger = logger.get();
        logger->Open(log_path);
        status = RunFromLogger(*io, data_directory, udp_port);
    } catch (const std::exception& e) {
        LogMessage(e.what());
    }

    // Wind down: nothing that owns a socket or timer of the I/O service may
    // outlive it; the logger goes first so that destroying the I/O service
    // lets its thread write every line still queued.
    CDownloadTaskMgr::instance().udp_server_.reset();
    CRTSPSessionMgr::instance().StopAll();
    g_logger = nullptr;
    logger.reset();
    io.reset();
    return status;
}

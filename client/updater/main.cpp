// paldrimex: keeps the installation in its working directory current from
// the update manifest; it runs until it is ended from outside.
#include "platform/sleep.h"
#include "updater/on_time.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>

int main() {
    // The console lines go to standard output; when that is a pipe whose
    // reader has gone, a write must fail quietly (as it does on Windows)
    // instead of ending the updater, which nothing would start again.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        boost::asio::io_context io;
        updater::COnTime::Settings settings;
#ifdef PALDRIMEX_CHECK_PERIOD_MS
        // Only a test build of the program checks this often.
        settings.period = std::chrono::milliseconds(PALDRIMEX_CHECK_PERIOD_MS);
#endif
        updater::COnTime on_time(io, settings);
        io.run();
    } catch (const std::exception& error) {
        // An exception out of a handler (a timer that cannot be set, memory
        // that runs out) ends the updater; the next start begins afresh.
        std::cerr << "paldrimex: " << error.what() << std::endl;
        return 1;
    }
    for (;;) {
        platform::Sleep(5000);
    }
}

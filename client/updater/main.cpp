// paldrimex: keeps the installation in its working directory current from
// the update manifest; it runs until it is ended from outside.
#include "platform/sleep.h"
#include "updater/on_time.h"

#include <boost/asio/io_context.hpp>

#include <exception>
#include <iostream>

int main() {
    try {
        boost::asio::io_context io;
        updater::COnTime on_time(io);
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

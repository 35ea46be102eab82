// kestrovia-tracker: the test tracker as a program of its own, for
// scripts/run. It serves until SIGINT or SIGTERM and prints a line for each
// ping, answered query, relayed NAT punch request and refused datagram.
//
//   kestrovia-tracker ADDRESS [PORT]     (PORT 8000 when absent)
#include "support/test_tracker.h"
#include "support/tracker_wire.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void Stop(int) { g_stop = 1; }

std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) {
        out += (out.empty() ? "" : " ") + s;
    }
    return out.empty() ? "-" : out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s ADDRESS [PORT]\n", argc > 0 ? argv[0] : "kestrovia-tracker");
        return 2;
    }
    const int port = argc == 3 ? std::atoi(argv[2]) : 8000;
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "kestrovia-tracker: not a port: %s\n", argv[2]);
        return 2;
    }
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    try {
        testing_support::TestTracker tracker(argv[1], static_cast<std::uint16_t>(port));
        std::printf("tracker on %s:%u\n", argv[1], tracker.Port());
        std::fflush(stdout);
        std::map<std::string, unsigned> pings;
        std::size_t answers = 0, relays = 0, refused = 0;
        while (g_stop == 0) {
            for (const auto& p : tracker.Peers()) {
                if (pings[p.peer_id] != p.pings) {
                    pings[p.peer_id] = p.pings;
                    std::printf("ping from %s:%u: peer %s, LAN address %s, files: %s\n", p.public_address.c_str(),
                                p.public_port, p.peer_id.c_str(), testing_support::tracker_wire::Dotted(p.lan_ip).c_str(),
                                Joined(p.file_ids).c_str());
                }
            }
            const auto a = tracker.Answers();
            for (; answers < a.size(); ++answers) {
                std::printf("query from %s:%u: peer %s, file %s: listed %s\n", a[answers].asker_address.c_str(),
                            a[answers].asker_port, a[answers].asker_id.c_str(), a[answers].file_id.c_str(),
                            Joined(a[answers].listed).c_str());
            }
            const auto r = tracker.Relays();
            for (; relays < r.size(); ++relays) {
                const auto& x = r[relays];
                if (x.relayed) {
                    std::printf("NAT punch from %s:%u: peer %s for %s, relayed to %s:%u\n", x.asker_address.c_str(),
                                x.asker_port, x.asker_id.c_str(), x.partner_id.c_str(), x.partner_address.c_str(),
                                x.partner_port);
                } else {
                    std::printf("NAT punch from %s:%u: peer %s for %s, who never pinged: not relayed\n",
                                x.asker_address.c_str(), x.asker_port, x.asker_id.c_str(), x.partner_id.c_str());
                }
            }
            const auto f = tracker.Refused();
            for (; refused < f.size(); ++refused) {
                std::printf("refused %s\n", f[refused].c_str());
            }
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrovia-tracker: %s\n", e.what());
        return 1;
    }
}

// Not a test: the updater's peak resident memory while it downloads many
// pending files at once from a slow file server. Starts the real paldrimex
// (from the tree it is built in) in a private network where nginx on port 80
// serves a manifest of FILES pending files of MEGABYTES each at RATE bytes
// per second per connection, waits until the manifest is committed, and
// prints paldrimex's peak resident set (VmHWM) and peak address space
// (VmPeak) beside what FILES clients with their two areas of 8 MiB up front
// would take. Run as root; for figures, from an optimised tree:
//   build/rel/tests/e2e/updater_memory [FILES] [MEGABYTES] [RATE]
#include "support/child_process.h"
#include "support/nginx_server.h"
#include "support/private_network.h"
#include "support/temp_dir.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A field of /proc/<pid>/status in kB; -1 when it cannot be read.
long StatusKb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::atol(line.c_str() + field.size() + 1);
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char* argv[]) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 50;
    const double megabytes = argc > 2 ? std::atof(argv[2]) : 1.0;
    const long rate = argc > 3 ? std::atol(argv[3]) : 262144;
    auto hosts = testing_support::DefaultTestHosts();
    hosts.emplace_back(testing_support::kTestHostAddress, "update.kestrovia.test");
    hosts.emplace_back(testing_support::kTestHostAddress, "files.kestrovia.test");
    const auto network = testing_support::EnterPrivateNetwork(hosts);
    if (!network.ok) {
        std::fprintf(stderr, "no private network: %s\n", network.why.c_str());
        return 1;
    }
    testing_support::TempDir install;
    testing_support::TempDir www;
    testing_support::TempDir out;

    const auto size = static_cast<std::size_t>(megabytes * 1048576);
    std::string entries;
    for (int i = 0; i < files; ++i) {
        const std::string name = "file" + std::to_string(i) + ".dat";
        entries += "<File Name=\"" + name + "\" Ver=\"2\"/>";
        WriteFile(www.Path() + "/files/" + name, std::string(size, static_cast<char>('a' + i % 26)));
    }
    const std::string manifest =
        "<AutoUpdater><Updater><Url>files.kestrovia.test</Url><Location>/files</Location></Updater><Files>" + entries +
        "</Files></AutoUpdater>";
    WriteFile(www.Path() + "/p2pupdate/ostu/paldrimex.xml", manifest);
    WriteFile(install.File("paldrimex.xml"), "<AutoUpdater><Files/></AutoUpdater>");

    testing_support::NginxServer nginx(www.Path(), 80, "limit_rate " + std::to_string(rate) + ";");
    if (!nginx.WaitReady(10s)) {
        return 1;
    }
    if (chdir(install.Path().c_str()) != 0) {
        return 1;
    }
    const Clock::time_point start = Clock::now();
    testing_support::ChildProcess updater({"setsid", PALDRIMEX_BINARY}, {}, out.File("paldrimex.out"));
    const bool committed = testing_support::WaitUntil(
        [&] { return testing_support::ReadFile(install.File("paldrimex.xml")) == manifest; }, 600s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto hwm = static_cast<double>(StatusKb(updater.Pid(), "VmHWM"));
    const auto peak = static_cast<double>(StatusKb(updater.Pid(), "VmPeak"));
    if (!committed) {
        std::fprintf(stderr, "the manifest was not committed; paldrimex said:\n%s\n",
                     testing_support::ReadFile(out.File("paldrimex.out")).c_str());
        return 1;
    }
    const double up_front_mib = files * (8388608.0 + 8388611.0) / 1048576.0;
    std::printf("%d files of %.2f MiB at %ld B/s each, committed after %.1f s\n", files, megabytes, rate, seconds);
    std::printf("paldrimex peak resident set (VmHWM): %.1f MiB\n", hwm / 1024.0);
    std::printf("paldrimex peak address space (VmPeak): %.1f MiB\n", peak / 1024.0);
    std::printf("bodies received: %.1f MiB; %d clients with both areas up front: %.1f MiB (ratio %.2f)\n",
                files * megabytes, files, up_front_mib, up_front_mib / (hwm / 1024.0));
    return 0;
}

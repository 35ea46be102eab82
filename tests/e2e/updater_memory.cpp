// Not a test: the updater's peak resident memory, in one of two workloads,
// each with the real paldrimex in a private network.
//
// Many slow downloads: nginx on port 80 serves a manifest of FILES pending
// files of MEGABYTES each at RATE bytes per second per connection; once the
// manifest is committed it prints paldrimex's peak resident set (VmHWM) and
// peak address space (VmPeak) beside what FILES clients with their two areas
// of 8 MiB up front would take.
//   build/rel/tests/e2e/updater_memory [FILES] [MEGABYTES] [RATE]
//
// One large answer head: a server of its own on port 80 answers the manifest
// request with a status line, MEGABYTES of bare line feeds, a Content-Length
// line and the empty line (the whole head within the client's 8 MiB bound),
// then a short body. For each program given (default: the paldrimex of this
// tree) it prints the peak resident set before the answer, after the body
// was delivered, and the rise beside the head's size, so that two builds
// compare in one run.
//   build/rel/tests/e2e/updater_memory head [MEGABYTES] [PALDRIMEX...]
//
// Run as root; for figures, from an optimised tree.
#include "support/child_process.h"
#include "support/nginx_server.h"
#include "support/private_network.h"
#include "support/temp_dir.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// Accepts one connection on `listener` within `timeout`; -1 when none came.
int AcceptOne(int listener, std::chrono::milliseconds timeout) {
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) {
        return -1;
    }
    return accept(listener, nullptr, nullptr);
}

bool ReadRequest(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        request.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + sent, bytes.size() - sent);
        if (wrote <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

// One answer with a head of bare line feeds to one paldrimex; false when it
// was not delivered.
bool MeasureHead(const std::string& binary, int listener, const std::string& answer, const std::string& body) {
    testing_support::TempDir install;
    testing_support::TempDir out;
    if (chdir(install.Path().c_str()) != 0) {
        return false;
    }
    testing_support::ChildProcess updater({"setsid", binary}, {}, out.File("paldrimex.out"));
    const int connection = AcceptOne(listener, 20s);
    if (connection < 0 || !ReadRequest(connection)) {
        std::fprintf(stderr, "%s: no manifest request\n", binary.c_str());
        return false;
    }
    // Whatever the program took to start and to send its request.
    const long before = StatusKb(updater.Pid(), "VmHWM");
    const bool sent = WriteAll(connection, answer);
    close(connection);
    const bool delivered = sent && testing_support::WaitUntil(
                                       [&] { return testing_support::ReadFile(install.File("tmpupdate.xml")) == body; },
                                       120s);
    const long after = StatusKb(updater.Pid(), "VmHWM");
    if (!delivered) {
        std::fprintf(stderr, "%s: the body was not delivered; paldrimex said:\n%s\n", binary.c_str(),
                     testing_support::ReadFile(out.File("paldrimex.out")).c_str());
        return false;
    }
    const double head_mib = static_cast<double>(answer.size() - body.size()) / 1048576.0;
    const double rise_mib = static_cast<double>(after - before) / 1024.0;
    std::printf("%s\n  peak resident set before the answer %.1f MiB, after it %.1f MiB: %.1f MiB more for a head of "
                "%.2f MiB (%.1f times its size)\n",
                binary.c_str(), static_cast<double>(before) / 1024.0, static_cast<double>(after) / 1024.0, rise_mib,
                head_mib, rise_mib / head_mib);
    return true;
}

int HeadWorkload(int argc, char* argv[]) {
    const double megabytes = argc > 2 ? std::atof(argv[2]) : 8.0;
    std::vector<std::string> binaries(argv + std::min(argc, 3), argv + argc);
    if (binaries.empty()) {
        binaries.emplace_back(PALDRIMEX_BINARY);
    }
    auto hosts = testing_support::DefaultTestHosts();
    hosts.emplace_back(testing_support::kTestHostAddress, "update.kestrovia.test");
    const auto network = testing_support::EnterPrivateNetwork(hosts);
    if (!network.ok) {
        std::fprintf(stderr, "no private network: %s\n", network.why.c_str());
        return 1;
    }
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(80);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0) {
        std::perror("port 80");
        return 1;
    }
    // The client reads its head up to 8 MiB: the line feeds fill what the
    // other lines leave of it.
    const std::string status = "HTTP/1.1 200 OK\r\n";
    const std::string body = "<AutoUpdater/>";
    const std::string tail = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const std::size_t bound = 8388608 - status.size() - tail.size();
    const std::size_t feeds = std::min(bound, static_cast<std::size_t>(megabytes * 1048576));
    const std::string answer = status + std::string(feeds, '\n') + tail + body;
    std::printf("a head of %zu bytes (%zu bare line feeds)\n", answer.size() - body.size(), feeds);
    for (const std::string& binary : binaries) {
        if (!MeasureHead(binary, listener, answer, body)) {
            return 1;
        }
    }
    close(listener);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc > 1 && std::string(argv[1]) == "head") {
        return HeadWorkload(argc, argv);
    }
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

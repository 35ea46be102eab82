// The networked test infrastructure on its own: a private network with the
// built-in host names, a real nginx as the media host, a UDP listener in the
// tracker's place, and a second host on the network. Also the pattern for the networked tests: enter the
// private network first, skip when it cannot be entered.
#include "support/child_process.h"
#include "support/namespace_host.h"
#include "support/nginx_server.h"
#include "support/private_network.h"
#include "support/temp_dir.h"
#include "support/udp_listener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::Datagram;
using testing_support::EnterPrivateNetwork;
using testing_support::kTestHostAddress;
using testing_support::NamespaceHost;
using testing_support::NginxServer;
using testing_support::TempDir;
using testing_support::UdpListener;
using testing_support::WaitUntil;

#define ENTER_PRIVATE_NETWORK()                                                            \
    do {                                                                                   \
        const auto start = std::chrono::steady_clock::now();                               \
        const testing_support::PrivateNetworkResult entered = EnterPrivateNetwork();       \
        if (!entered.ok) {                                                                 \
            GTEST_SKIP() << "no private network: " << entered.why;                         \
        }                                                                                  \
        RecordProperty("private_network_setup_us",                                         \
                       static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>( \
                                            std::chrono::steady_clock::now() - start)      \
                                            .count()));                                    \
    } while (false)

// The IPv4 address `name` resolves to the way the program resolves it (with
// the address-configured flag); empty when it does not resolve.
std::string Resolve(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0) {
        return "";
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(result);
    return text;
}

struct HttpAnswer {
    int status = 0;
    std::string headers;  // the header block, one "Name: value\r\n" per field
    std::string body;

    std::string Header(const std::string& name) const {
        const std::string key = "\r\n" + name + ": ";
        const std::size_t at = headers.find(key);
        if (at == std::string::npos) {
            return "";
        }
        const std::size_t from = at + key.size();
        return headers.substr(from, headers.find("\r\n", from) - from);
    }
};

// One request on a connection of its own, read until nginx closes it.
HttpAnswer Fetch(const std::string& address, std::uint16_t port, const std::string& request) {
    HttpAnswer answer;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return answer;
    }
    std::string raw;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    const std::size_t end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) {
        return answer;
    }
    answer.status = std::stoi(raw.substr(9, 3));
    answer.headers = raw.substr(0, end + 2);
    answer.body = raw.substr(end + 4);
    return answer;
}

bool Connects(const char* address, std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address, &sa.sin_addr);
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return connected;
}

TEST(UdpListenerTest, RoundTripOnLoopbackAndTimeout) {
    UdpListener server("127.0.0.1", 0);
    UdpListener client("127.0.0.1", 0);
    ASSERT_NE(server.Port(), 0);

    EXPECT_FALSE(server.Receive(20ms).has_value());
    const std::vector<std::uint8_t> ping{0x00, 0x01, 0xfe, 0xff};
    ASSERT_TRUE(client.SendTo(ping, "127.0.0.1", server.Port()));
    const std::optional<Datagram> got = server.Receive(2s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, ping);
    EXPECT_EQ(got->address, "127.0.0.1");
    EXPECT_EQ(got->port, client.Port());

    // An empty datagram is a datagram too.
    ASSERT_TRUE(server.SendTo({}, got->address, got->port));
    const std::optional<Datagram> reply = client.Receive(2s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->bytes.empty());

    EXPECT_THROW(UdpListener("tracker.kestrovia.test", 0), std::runtime_error);
    EXPECT_THROW(UdpListener("127.0.0.1", server.Port()), std::runtime_error);
}

TEST(PrivateNetworkTest, BuiltInNamesAndHostNameResolveToTheTestHost) {
    ENTER_PRIVATE_NETWORK();
    EXPECT_EQ(Resolve("media.kestrovia.test"), kTestHostAddress);
    EXPECT_EQ(Resolve("tracker.kestrovia.test"), kTestHostAddress);
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(Resolve(name), kTestHostAddress);
    EXPECT_EQ(Resolve("localhost"), "127.0.0.1");
    EXPECT_EQ(Resolve("unknown.kestrovia.test"), "");
}

TEST(PrivateNetworkTest, NginxAnswersHeadAndRangeAndLogsBoth) {
    ENTER_PRIVATE_NETWORK();
    TempDir root;
    std::string content(1000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7 + i / 256);
    }
    std::ofstream(root.File("clip.asf"), std::ios::binary) << content;

    NginxServer nginx(root.Path());
    ASSERT_TRUE(nginx.WaitReady(10s));
    EXPECT_EQ(nginx.Root(), root.Path());
    const std::string media = Resolve("media.kestrovia.test");
    ASSERT_EQ(media, kTestHostAddress);

    const HttpAnswer head =
        Fetch(media, 10001, "HEAD /clip.asf HTTP/1.1\r\nHost: media.kestrovia.test\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Content-Length"), "1000");
    EXPECT_EQ(head.body, "");

    const HttpAnswer range = Fetch(media, 10001,
                                   "GET /clip.asf HTTP/1.1\r\nHost: media.kestrovia.test\r\nRange: bytes=0-99\r\n"
                                   "Connection: close\r\n\r\n");
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.Header("Content-Range"), "bytes 0-99/1000");
    EXPECT_EQ(range.body, content.substr(0, 100));

    const HttpAnswer missing =
        Fetch(media, 10001, "GET /gone.asf HTTP/1.1\r\nHost: media.kestrovia.test\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(missing.status, 404);

    const std::vector<std::string> expected{
        R"(HEAD /clip.asf HTTP/1.1 "-" 200 0)",
        R"(GET /clip.asf HTTP/1.1 "bytes=0-99" 206 100)",
    };
    EXPECT_TRUE(WaitUntil([&] { return nginx.AccessLog().size() >= 3; }, 5s));
    const std::vector<std::string> log = nginx.AccessLog();
    ASSERT_GE(log.size(), 3U);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 2), expected);
    EXPECT_EQ(log[2].rfind(R"(GET /gone.asf HTTP/1.1 "-" 404 )", 0), 0U) << log[2];

    // Nothing of nginx keeps the port once it is stopped.
    nginx.Stop();
    EXPECT_FALSE(Connects("127.0.0.1", 10001));
}

// Another server on the port answers connects too; nginx, failing to bind,
// must not be taken for ready.
TEST(PrivateNetworkTest, NginxIsNotReadyWhenThePortIsTaken) {
    ENTER_PRIVATE_NETWORK();
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(10001);
    ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(holder, 4), 0);
    TempDir root;
    NginxServer nginx(root.Path());
    EXPECT_FALSE(nginx.WaitReady(10s));
    close(holder);
}

TEST(PrivateNetworkTest, UdpListenerTakesTheTrackersPlace) {
    ENTER_PRIVATE_NETWORK();
    UdpListener tracker(kTestHostAddress, 8000);
    UdpListener program("0.0.0.0", 18181);
    const std::string address = Resolve("tracker.kestrovia.test");
    ASSERT_EQ(address, kTestHostAddress);

    const std::vector<std::uint8_t> query{'p', 'i', 'n', 'g'};
    ASSERT_TRUE(program.SendTo(query, address, 8000));
    const std::optional<Datagram> got = tracker.Receive(2s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, query);
    EXPECT_EQ(got->port, 18181);

    ASSERT_TRUE(tracker.SendTo({'o', 'k'}, got->address, got->port));
    const std::optional<Datagram> reply = program.Receive(2s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->address, kTestHostAddress);
    EXPECT_EQ(reply->bytes, (std::vector<std::uint8_t>{'o', 'k'}));
}

// What the body makes is the second host's: a socket there receives what is
// sent to the host's address and to any address of the subnet it takes as
// its own, and a socket here cannot have that address.
TEST(NamespaceHostTest, TheBodyRunsOnAHostWithItsAddressAndItsOwnSubnet) {
    ENTER_PRIVATE_NETWORK();
    std::optional<UdpListener> sink;
    std::promise<bool> made;
    NamespaceHost host("10.200.0.2", {"10.201.0.0/16"}, [&](const std::atomic<bool>&) {
        try {
            sink.emplace("0.0.0.0", 18181);
            made.set_value(true);
        } catch (const std::runtime_error&) {
            made.set_value(false);
        }
    });
    ASSERT_TRUE(host.Ok());
    ASSERT_TRUE(made.get_future().get());
    testing_support::ChildProcess route({"ip", "route", "add", "10.201.0.0/16", "via", "10.200.0.2", "dev", "kv0"});
    ASSERT_EQ(route.WaitExit(10s), 0);

    UdpListener here(kTestHostAddress, 0);
    for (const std::string to : {"10.200.0.2", "10.201.7.9"}) {
        ASSERT_TRUE(here.SendTo({'h', 'i'}, to, 18181)) << to;
        const std::optional<Datagram> got = sink->Receive(2s);
        ASSERT_TRUE(got.has_value()) << to;
        EXPECT_EQ(got->address, kTestHostAddress) << to;
    }
    EXPECT_THROW(UdpListener("10.200.0.2", 0), std::runtime_error) << "the host's address is not this network's";
}

// kv1 can be moved into one host only: a second finds none, says so, and
// never runs its body.
TEST(NamespaceHostTest, WithoutTheLinkAHostIsNotOkAndItsBodyNeverRuns) {
    ENTER_PRIVATE_NETWORK();
    NamespaceHost first("10.200.0.2", {}, [](const std::atomic<bool>&) {});
    ASSERT_TRUE(first.Ok());
    std::atomic<bool> ran{false};
    {
        NamespaceHost second("10.200.0.3", {}, [&](const std::atomic<bool>&) { ran = true; });
        EXPECT_FALSE(second.Ok());
    }
    EXPECT_FALSE(ran);
}

}  // namespace

#ifndef KESTROVIA_TESTS_ENGINE_DELIVERY_PEER_WIRE_FIXTURE_H
#define KESTROVIA_TESTS_ENGINE_DELIVERY_PEER_WIRE_FIXTURE_H

// One installation of the engine on 127.0.0.1: a manager on a cache and a
// link map of its own, its UDP server on a port the system picks, and two
// plain sockets standing in for the tracker and for a partner. The engine's
// whole-second clock is the test's.
#include "engine/base/cmd_buffer.h"
#include "engine/cache/single_dbcache.h"
#include "engine/delivery/download_task_mgr.h"
#include "engine/delivery/partner_link.h"
#include "engine/delivery/partner_link_map.h"
#include "engine/delivery/udp_server.h"
#include "engine/protocol/command_codec.h"
#include "support/command_datagram.h"
#include "support/fixed_utc_clock.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/udp_listener.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace peer_wire {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using boost::asio::ip::udp;
using testing_support::Datagram;
using testing_support::EncodeDatagram;
using testing_support::LogCapture;
using testing_support::UdpListener;

constexpr char kSelf[] = "11111111-1111-4111-8111-111111111111";
constexpr char kPartner[] = "22222222-2222-4222-8222-222222222222";
constexpr char kFile[] = "/clip.asf";
// The probe that marks the end of what the engine has handled: a peer id as
// long as ours, so that its handshake is answered, from an address of its
// own, so that its answers are charged to no other address's budget (each
// takes its 50 bytes of the total budget, which no test spends down so far).
constexpr char kProbe[] = "99999999-9999-4999-8999-999999999999";
constexpr char kProbeAddress[] = "127.0.0.254";

inline std::uint32_t Ip(const std::string& dotted) { return boost::asio::ip::make_address_v4(dotted).to_uint(); }

// Decodes a received datagram's body; false when it is not that command.
template <typename TBody>
bool Parse(const Datagram& d, std::uint16_t cmd_id, TBody& body) {
    CmdBuffer in(d.bytes.data(), static_cast<std::uint32_t>(d.bytes.size()));
    CommandHead head;
    return DecodeHead(in, head) == 0 && head.cmd_id == cmd_id && DecodeBody(in, body) == 0;
}

inline std::uint16_t IdOf(const Datagram& d) {
    std::uint16_t id = 0;
    PeekCommandId(d.bytes.data(), d.bytes.size(), id);
    return id;
}

class PeerWireTest : public ::testing::Test {
protected:
    PeerWireTest() : clock_("2026-01-01 12:00:00"), tracker_("127.0.0.1", 0), partner_("127.0.0.1", 0) {
        EXPECT_TRUE(cache_.Open(dir_.Path()));
        server_ = std::make_shared<CUdpServer>(io_, 0, manager_);
        manager_.udp_server_ = server_;
        manager_.peer_id_ = kSelf;
        manager_.local_ip_ = Ip("192.168.1.5");
        manager_.tracker_endpoint_ = udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), tracker_.Port());
        server_->StartReceive();
    }

    ~PeerWireTest() override {
        manager_.udp_server_.reset();
        server_.reset();
        links_.clear();
        manager_.tasks_.clear();
    }

    std::uint16_t Port() const { return server_->LocalPort(); }

    // The partner as the tracker lists it: public address 127.0.0.1 and the
    // port of the partner socket, a LAN address of its own.
    PeerEntry PartnerEntry() const { return PeerEntry{kPartner, Ip("127.0.0.1"), Ip("10.9.9.9"), partner_.Port()}; }

    // Runs the I/O service until `done` holds or the time is up.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            io_.restart();
            io_.run_for(2ms);
        }
        return true;
    }

    // Lets pending sends go out, then the next datagram at `at`, if any.
    std::optional<Datagram> Next(UdpListener& at, std::chrono::milliseconds timeout = 2s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            io_.restart();
            io_.poll();
            if (auto d = at.Receive(1ms)) {
                return d;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            }
        }
    }

    // Sends `bytes` from `from` to the engine and runs until the engine has
    // handled it: a handshake from the probe socket goes in after it, and the
    // engine handles datagrams in order, so its answer marks the end.
    void Deliver(UdpListener& from, const Bytes& bytes) {
        ASSERT_TRUE(from.SendTo(bytes, "127.0.0.1", Port()));
        Settle();
    }

    void Settle() {
        TSendHandShakeCmdBody probe{kProbe};
        ASSERT_TRUE(probe_.SendTo(EncodeDatagram(CMDID_JOINPARTNER_REQ, probe), "127.0.0.1", Port()));
        const auto answer = Next(probe_);
        ASSERT_TRUE(answer);
        ASSERT_EQ(IdOf(*answer), CMDID_JOINPARTNER_RES);
    }

    // The log without the probe's lines.
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        const std::string probe = std::string(kProbeAddress) + ":" + std::to_string(probe_.Port());
        for (const std::string& m : LogCapture::Messages(log_.Finish())) {
            if (m.size() < probe.size() || m.compare(m.size() - probe.size(), probe.size(), probe) != 0) {
                out.push_back(m);
            }
        }
        return out;
    }
    // The log messages after the first that starts with `prefix`, that one
    // included.
    static std::vector<std::string> From(const std::vector<std::string>& messages, const std::string& prefix) {
        const auto first = std::find_if(messages.begin(), messages.end(),
                                        [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
        return std::vector<std::string>(first, messages.end());
    }

    std::string ReceiveLine(const UdpListener& from) const {
        return "+----+ : Receive a udp cmd from 127.0.0.1:" + std::to_string(from.Port());
    }

    FixedUtcClock clock_;
    LogCapture log_;
    testing_support::TempDir dir_;
    single_dbcache cache_;
    PartnerLinkMap links_;
    boost::asio::io_context io_;
    CDownloadTaskMgr manager_{cache_, links_};
    std::shared_ptr<CUdpServer> server_;
    UdpListener tracker_;
    UdpListener partner_;
    UdpListener probe_{kProbeAddress, 0};
};

}  // namespace peer_wire

#endif

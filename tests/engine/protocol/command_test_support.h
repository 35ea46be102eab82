#ifndef KESTROVIA_TESTS_ENGINE_COMMAND_TEST_SUPPORT_H
#define KESTROVIA_TESTS_ENGINE_COMMAND_TEST_SUPPORT_H

#include "engine/base/cmd_buffer.h"
#include "engine/protocol/command_codec.h"
#include "engine/protocol/command_context.h"
#include "support/command_datagram.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using testing_support::EncodeDatagram;

// "00 0A ff" -> {0x00, 0x0A, 0xFF}
inline Bytes Hex(const std::string& text) {
    Bytes out;
    unsigned value = 0;
    int digits = 0;
    for (const char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        value = value * 16 + static_cast<unsigned>(v);
        if (++digits == 2) {
            out.push_back(static_cast<std::uint8_t>(value));
            value = 0;
            digits = 0;
        }
    }
    return out;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Unread(const CmdBuffer& b) { return Bytes(b.Data(), b.Data() + b.Size()); }

// Records what the commands ask of the engine and answers as configured.
class FakeCommandContext : public ICommandContext {
public:
    void SetPublicIP(std::uint32_t address) override { public_ips.push_back(address); }
    void OnQueryPeers(const std::string& file_id, const std::vector<PeerEntry>& peers) override {
        peer_lists.emplace_back(file_id, peers);
    }
    void OnHandShake(const std::string& peer_id, const boost::asio::ip::udp::endpoint& sender) override {
        handshakes.emplace_back(peer_id, sender);
    }
    bool GetCachedFileExtent(const std::string& file_id, std::uint64_t& file_size,
                             std::uint32_t& listed_chunks) override {
        const auto it = cached_chunks.find(file_id);
        if (it == cached_chunks.end()) {
            return false;
        }
        file_size = 0;
        listed_chunks = static_cast<std::uint32_t>(it->second.size());
        return true;
    }
    void GetCachedChunks(const std::string& file_id, std::set<std::uint32_t>& chunks) override {
        const auto it = cached_chunks.find(file_id);
        if (it != cached_chunks.end()) {
            chunks.insert(it->second.begin(), it->second.end());
        }
    }
    void OnBitmap(const std::string& file_id, const std::string& peer_id,
                  const std::set<std::uint32_t>& chunks, const boost::asio::ip::udp::endpoint& sender) override {
        bitmaps.push_back({file_id, peer_id, chunks, sender});
    }
    bool GetCachedChunk(const std::string& file_id, std::uint32_t chunk, CmdBuffer& out) override {
        const auto it = cached_data.find({file_id, chunk});
        if (it == cached_data.end()) {
            return false;
        }
        out.Append(static_cast<std::uint32_t>(it->second.size()), it->second.data());
        return true;
    }
    int OnPartnerData(const std::string& file_id, const std::string& peer_id, std::uint32_t chunk,
                      const std::uint8_t* data, std::uint32_t length,
                      const boost::asio::ip::udp::endpoint& sender) override {
        partner_data.push_back({file_id, peer_id, chunk, Bytes(data, data + length), sender});
        return partner_data_result;
    }

    std::size_t Calls() const {
        return public_ips.size() + peer_lists.size() + handshakes.size() + bitmaps.size() + partner_data.size();
    }

    struct Bitmap {
        std::string file_id;
        std::string peer_id;
        std::set<std::uint32_t> chunks;
        boost::asio::ip::udp::endpoint sender;
    };
    struct PartnerData {
        std::string file_id;
        std::string peer_id;
        std::uint32_t chunk;
        Bytes data;
        boost::asio::ip::udp::endpoint sender;
    };

    std::vector<std::uint32_t> public_ips;
    std::vector<std::pair<std::string, std::vector<PeerEntry>>> peer_lists;
    std::vector<std::pair<std::string, boost::asio::ip::udp::endpoint>> handshakes;
    std::vector<Bitmap> bitmaps;
    std::vector<PartnerData> partner_data;

    std::map<std::string, std::set<std::uint32_t>> cached_chunks;
    std::map<std::pair<std::string, std::uint32_t>, Bytes> cached_data;
    int partner_data_result = 0;
};

#endif

#include "support/tracker_wire.h"

#include <arpa/inet.h>

#include <stdexcept>

namespace testing_support::tracker_wire {

namespace {

// Reads fields off the front of a shrinking byte range; the first read that
// does not fit sets `failed` with the field's name and every later read
// gives zero.
class Reader {
public:
    Reader(const std::uint8_t* bytes, std::size_t size) : at_(bytes), left_(size) {}

    std::uint32_t Number(std::size_t width, const char* field) {
        if (!Take(width, field)) {
            return 0;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value = (value << 8) | at_[i];
        }
        at_ += width;
        left_ -= width;
        return value;
    }

    std::string Text(const char* field) {
        const std::size_t length = Number(2, field);
        if (!Take(length, field)) {
            return "";
        }
        std::string text(reinterpret_cast<const char*>(at_), length);
        at_ += length;
        left_ -= length;
        return text;
    }

    std::size_t Left() const { return left_; }
    const std::string& Failed() const { return failed_; }

private:
    bool Take(std::size_t width, const char* field) {
        if (!failed_.empty()) {
            return false;
        }
        if (left_ < width) {
            failed_ = std::string(field) + " runs past the end of the datagram";
            return false;
        }
        return true;
    }

    const std::uint8_t* at_;
    std::size_t left_;
    std::string failed_;
};

class Writer {
public:
    void Number(std::uint32_t value, std::size_t width) {
        for (std::size_t i = width; i-- > 0;) {
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    void Text(const std::string& text) {
        if (text.size() > 0xFFFF) {
            throw std::length_error("a string of " + std::to_string(text.size()) + " bytes has no u16 length");
        }
        Number(static_cast<std::uint32_t>(text.size()), 2);
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    // Head first, with the body length filled in once the body is written.
    std::vector<std::uint8_t> Finish(std::uint16_t command) const {
        Writer head;
        head.Number(0, 2);
        head.Number(0, 4);
        head.Number(command, 2);
        head.Number(static_cast<std::uint32_t>(bytes_.size()), 4);
        std::vector<std::uint8_t> out = head.bytes_;
        out.insert(out.end(), bytes_.begin(), bytes_.end());
        return out;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

Received Parse(const std::uint8_t* bytes, std::size_t size) {
    Received out;
    Reader r(bytes, size);
    const std::uint32_t reserved0 = r.Number(2, "head reserved u16");
    const std::uint32_t reserved1 = r.Number(4, "head reserved u32");
    out.command = static_cast<std::uint16_t>(r.Number(2, "command id"));
    const std::uint32_t body_length = r.Number(4, "body length");
    if (!r.Failed().empty()) {
        out.error = "head: " + r.Failed();
        return out;
    }
    if (reserved0 != 0 || reserved1 != 0) {
        out.error = "head: reserved fields are not zero";
        return out;
    }
    if (body_length != r.Left()) {
        out.error = "head: body length " + std::to_string(body_length) + " but " + std::to_string(r.Left()) +
                    " body bytes follow";
        return out;
    }
    switch (out.command) {
    case kPing: {
        Ping p;
        p.peer_id = r.Text("peer id");
        p.lan_ip = r.Number(4, "LAN address");
        if (r.Number(1, "reserved byte") != 0 && r.Failed().empty()) {
            out.error = "200: reserved byte is not zero";
            return out;
        }
        const std::uint32_t count = r.Number(2, "file id count");
        for (std::uint32_t i = 0; i < count && r.Failed().empty(); ++i) {
            p.file_ids.push_back(r.Text("file id"));
        }
        if (r.Failed().empty()) {
            out.ping = std::move(p);
        }
        break;
    }
    case kQuery: {
        Query q;
        q.peer_id = r.Text("peer id");
        const std::uint32_t reserved_u32 = r.Number(4, "reserved u32");
        const std::uint32_t reserved_u8 = r.Number(1, "reserved byte");
        q.file_id = r.Text("file id");
        if (r.Failed().empty() && (reserved_u32 != 0 || reserved_u8 != 0)) {
            out.error = "202: reserved fields are not zero";
            return out;
        }
        if (r.Failed().empty()) {
            out.query = std::move(q);
        }
        break;
    }
    case kNatPunch: {
        NatPunch n;
        n.peer_id = r.Text("peer id");
        n.partner_id = r.Text("partner id");
        if (r.Failed().empty()) {
            out.nat_punch = std::move(n);
        }
        break;
    }
    case kPeerList: {
        PeerList l;
        l.file_id = r.Text("file id");
        l.public_ip = r.Number(4, "public address");
        const std::uint32_t count = r.Number(2, "peer count");
        for (std::uint32_t i = 0; i < count && r.Failed().empty(); ++i) {
            ListedPeer p;
            p.peer_id = r.Text("peer id");
            p.public_ip = r.Number(4, "peer public address");
            p.lan_ip = r.Number(4, "peer LAN address");
            r.Number(1, "peer skipped byte");
            p.public_port = static_cast<std::uint16_t>(r.Number(2, "peer public port"));
            r.Number(2, "peer skipped u16");
            l.peers.push_back(std::move(p));
        }
        if (r.Failed().empty()) {
            out.peer_list = std::move(l);
        }
        break;
    }
    case kNatPunchRelay: {
        NatPunchRelay n;
        n.peer_id = r.Text("peer id");
        n.partner_id = r.Text("partner id");
        n.ip = r.Number(4, "address");
        n.port = static_cast<std::uint16_t>(r.Number(2, "port"));
        if (r.Failed().empty()) {
            out.relay = std::move(n);
        }
        break;
    }
    default:
        out.error = "command " + std::to_string(out.command) + " is not one for the tracker";
        return out;
    }
    if (!r.Failed().empty()) {
        out.error = std::to_string(out.command) + ": " + r.Failed();
    } else if (r.Left() != 0) {
        out.error = std::to_string(out.command) + ": " + std::to_string(r.Left()) + " bytes after the last field";
    }
    if (!out.error.empty()) {
        out.ping.reset();
        out.query.reset();
        out.nat_punch.reset();
        out.peer_list.reset();
        out.relay.reset();
    }
    return out;
}

std::vector<std::uint8_t> Encode(const Ping& ping) {
    Writer w;
    w.Text(ping.peer_id);
    w.Number(ping.lan_ip, 4);
    w.Number(0, 1);
    w.Number(static_cast<std::uint32_t>(ping.file_ids.size()), 2);
    for (const std::string& id : ping.file_ids) {
        w.Text(id);
    }
    return w.Finish(kPing);
}

std::vector<std::uint8_t> Encode(const Query& query) {
    Writer w;
    w.Text(query.peer_id);
    w.Number(0, 4);
    w.Number(0, 1);
    w.Text(query.file_id);
    return w.Finish(kQuery);
}

std::vector<std::uint8_t> Encode(const NatPunch& punch) {
    Writer w;
    w.Text(punch.peer_id);
    w.Text(punch.partner_id);
    return w.Finish(kNatPunch);
}

std::vector<std::uint8_t> Encode(const PeerList& list) {
    Writer w;
    w.Text(list.file_id);
    w.Number(list.public_ip, 4);
    w.Number(static_cast<std::uint32_t>(list.peers.size()), 2);
    for (const ListedPeer& p : list.peers) {
        w.Text(p.peer_id);
        w.Number(p.public_ip, 4);
        w.Number(p.lan_ip, 4);
        w.Number(0, 1);
        w.Number(p.public_port, 2);
        w.Number(0, 2);
    }
    return w.Finish(kPeerList);
}

std::vector<std::uint8_t> Encode(const NatPunchRelay& relay) {
    Writer w;
    w.Text(relay.peer_id);
    w.Text(relay.partner_id);
    w.Number(relay.ip, 4);
    w.Number(relay.port, 2);
    return w.Finish(kNatPunchRelay);
}

std::uint32_t ParseDotted(const std::string& dotted) {
    in_addr a{};
    return inet_pton(AF_INET, dotted.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
}

std::string Dotted(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

}  // namespace testing_support::tracker_wire

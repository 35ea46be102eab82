#include "engine/protocol/command_codec.h"

#include <limits>
#include <utility>

namespace {

constexpr std::uint64_t STRING_MAX = 0xFFFF;
constexpr std::uint64_t BODY_MAX = std::numeric_limits<std::uint32_t>::max();

// Wire sizes of the fixed fields and of the smallest record a count can name,
// used to refuse a count before reading (or allocating for) its elements.
constexpr std::uint64_t STRING_HEAD = 2;
constexpr std::uint64_t PEER_RECORD_MIN = STRING_HEAD + 4 + 4 + 1 + 2 + 2;

std::uint64_t StringSize(const std::string& s) { return STRING_HEAD + s.size(); }
bool StringFits(const std::string& s) { return s.size() <= STRING_MAX; }

std::uint64_t PingSize(const TPeerPingCmdBody& b) {
    std::uint64_t size = StringSize(b.peer_id) + 4 + 1 + 2;
    for (const std::string& id : b.file_ids) {
        size += StringSize(id);
    }
    return size;
}

std::uint64_t QueryResSize(const TPeerQueryResCmdBody& b) {
    std::uint64_t size = StringSize(b.file_id) + 4 + 2;
    for (const PeerEntry& p : b.peers) {
        size += StringSize(p.peer_id) + 4 + 4 + 1 + 2 + 2;
    }
    return size;
}

std::uint64_t BitmapSize(const TSendResponseBitmapCmdBody& b) {
    return StringSize(b.peer_id) + StringSize(b.file_id) + 4 + 4 * static_cast<std::uint64_t>(b.chunks.size());
}

std::uint64_t DataSize(const TSendResponseDataCmdBody& b) {
    return StringSize(b.peer_id) + StringSize(b.file_id) + 4 + b.chunk_data.Size();
}

std::uint32_t Narrow(std::uint64_t size) { return static_cast<std::uint32_t>(size); }

// Every body decoder reads through this so that the first short field ends
// the decoding; the strings it fills start empty.
bool ReadString(CmdBuffer& buffer, std::string& out) {
    out.clear();
    return buffer.ReadString(out);
}

}  // namespace

bool PeekCommandId(const void* datagram, std::size_t length, std::uint16_t& id) {
    if (datagram == nullptr || length < 8) {
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(datagram);
    id = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    return true;
}

int EncodeHead(CmdBuffer& buffer, const CommandHead& head) {
    buffer.SetLittleEndian(false);
    buffer.WriteU16(head.reserved0);
    buffer.WriteU32(head.reserved1);
    buffer.WriteU16(head.cmd_id);
    buffer.WriteU32(head.body_len);
    return 0;
}

int DecodeHead(CmdBuffer& buffer, CommandHead& head) {
    buffer.SetLittleEndian(false);
    if (!buffer.ReadU16(&head.reserved0) || !buffer.ReadU32(&head.reserved1) || !buffer.ReadU16(&head.cmd_id) ||
        !buffer.ReadU32(&head.body_len)) {
        return -1;
    }
    return 0;
}

// --- 200 ---------------------------------------------------------------------

bool BodyFits(const TPeerPingCmdBody& b) {
    if (!StringFits(b.peer_id) || b.file_ids.size() > 0xFFFF) {
        return false;
    }
    for (const std::string& id : b.file_ids) {
        if (!StringFits(id)) {
            return false;
        }
    }
    return PingSize(b) <= BODY_MAX;
}

std::uint32_t BodySize(const TPeerPingCmdBody& b) { return Narrow(PingSize(b)); }

int EncodeBody(CmdBuffer& buffer, const TPeerPingCmdBody& b) {
    if (!BodyFits(b)) {
        return -1;
    }
    buffer.SetLittleEndian(false);
    buffer.WriteString(b.peer_id);
    buffer.WriteU32(b.lan_ip);
    buffer.WriteU8(b.reserved_u8);
    buffer.WriteU16(static_cast<std::uint16_t>(b.file_ids.size()));
    for (const std::string& id : b.file_ids) {
        buffer.WriteString(id);
    }
    return 0;
}

int DecodeBody(CmdBuffer& buffer, TPeerPingCmdBody& b) {
    buffer.SetLittleEndian(false);
    std::uint16_t count = 0;
    if (!ReadString(buffer, b.peer_id) || !buffer.ReadU32(&b.lan_ip) || !buffer.ReadU8(&b.reserved_u8) ||
        !buffer.ReadU16(&count)) {
        return -1;
    }
    if (static_cast<std::uint64_t>(count) * STRING_HEAD > buffer.Size()) {
        return -1;
    }
    b.file_ids.clear();
    for (std::uint16_t i = 0; i < count; ++i) {
        std::string id;
        if (!buffer.ReadString(id)) {
            return -1;
        }
        b.file_ids.insert(std::move(id));
    }
    return 0;
}

// --- 202 ---------------------------------------------------------------------

bool BodyFits(const TPeerQueryCmdBody& b) { return StringFits(b.peer_id) && StringFits(b.file_id); }

std::uint32_t BodySize(const TPeerQueryCmdBody& b) {
    return Narrow(StringSize(b.peer_id) + 4 + 1 + StringSize(b.file_id));
}

int EncodeBody(CmdBuffer& buffer, const TPeerQueryCmdBody& b) {
    if (!BodyFits(b)) {
        return -1;
    }
    buffer.SetLittleEndian(false);
    buffer.WriteString(b.peer_id);
    buffer.WriteU32(b.reserved_u32);
    buffer.WriteU8(b.reserved_u8);
    buffer.WriteString(b.file_id);
    return 0;
}

int DecodeBody(CmdBuffer& buffer, TPeerQueryCmdBody& b) {
    buffer.SetLittleEndian(false);
    if (!ReadString(buffer, b.peer_id) || !buffer.ReadU32(&b.reserved_u32) || !buffer.ReadU8(&b.reserved_u8) ||
        !ReadString(buffer, b.file_id)) {
        return -1;
    }
    return 0;
}

// --- 203 ---------------------------------------------------------------------

bool BodyFits(const TPeerQueryResCmdBody& b) {
    if (!StringFits(b.file_id) || b.peers.size() > 0xFFFF) {
        return false;
    }
    for (const PeerEntry& p : b.peers) {
        if (!StringFits(p.peer_id)) {
            return false;
        }
    }
    return QueryResSize(b) <= BODY_MAX;
}

std::uint32_t BodySize(const TPeerQueryResCmdBody& b) { return Narrow(QueryResSize(b)); }

int EncodeBody(CmdBuffer& buffer, const TPeerQueryResCmdBody& b) {
    if (!BodyFits(b)) {
        return -1;
    }
    buffer.SetLittleEndian(false);
    buffer.WriteString(b.file_id);
    buffer.WriteU32(b.public_ip);
    buffer.WriteU16(static_cast<std::uint16_t>(b.peers.size()));
    for (const PeerEntry& p : b.peers) {
        buffer.WriteString(p.peer_id);
        buffer.WriteU32(p.public_ip);
        buffer.WriteU32(p.lan_ip);
        buffer.WriteU8(0);  // not kept
        buffer.WriteU16(p.public_port);
        buffer.WriteU16(0);  // not kept
    }
    return 0;
}

int DecodeBody(CmdBuffer& buffer, TPeerQueryResCmdBody& b) {
    buffer.SetLittleEndian(false);
    std::uint16_t count = 0;
    if (!ReadString(buffer, b.file_id) || !buffer.ReadU32(&b.public_ip) || !buffer.ReadU16(&count)) {
        return -1;
    }
    if (static_cast<std::uint64_t>(count) * PEER_RECORD_MIN > buffer.Size()) {
        return -1;
    }
    b.peers.clear();
    b.peers.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        PeerEntry p;
        std::uint8_t skipped8 = 0;
        std::uint16_t skipped16 = 0;
        if (!buffer.ReadString(p.peer_id) || !buffer.ReadU32(&p.public_ip) || !buffer.ReadU32(&p.lan_ip) ||
            !buffer.ReadU8(&skipped8) || !buffer.ReadU16(&p.public_port) || !buffer.ReadU16(&skipped16)) {
            return -1;
        }
        b.peers.push_back(std::move(p));
    }
    return 0;
}

// --- 211, 212 ----------------------------------------------------------------

bool BodyFits(const TSendHandShakeCmdBody& b) { return StringFits(b.peer_id); }

std::uint32_t BodySize(const TSendHandShakeCmdBody& b) { return Narrow(StringSize(b.peer_id)); }

int EncodeBody(CmdBuffer& buffer, const TSendHandShakeCmdBody& b) {
    if (!BodyFits(b)) {
        return -1;
    }
    buffer.SetLittleEndian(false);
    buffer.WriteString(b.peer_id);
    return 0;
}

int DecodeBody(CmdBuffer& buffer, TSendHandShakeCmdBody& b) {
    buffer.SetLittleEndian(false);
    return ReadString(buffer, b.peer_id) ? 0 : -1;
}

// --- 213 ---------------------------------------------------------------------

bool BodyFits(const TSendQueryBitmapCmdBody& b) { return StringFits(b.peer_id) && StringFits(b.file_id); }

std::uint32_t BodySize(const TSendQueryBitmapCmdBody& b) {
    return Narrow(StringSize(b.peer_id) + StringSize(b.file_id));
}

int EncodeBody(CmdBuffer& buffer, const TSendQueryBitmapCmdBody& b) {
    if (!BodyFits(b)) {
        return -1;
    }
    buffer.SetLittleEndian(false);
    buffer.WriteString(b.peer_id);
    buffer.WriteString(b.file_id);
    return 0;
}

int DecodeBody(CmdBuffer& buffer, TSendQueryBitmapCmdBody& b) {
    buffer.SetLittleEndian(false);
    return ReadString(buffer, b.peer_id) && ReadString(buffer, b.file_id) ? 0 : -1;
}

// --- 214 ---------------------------------------------------------------------

bool BodyFits(const TSendResponseBitmapCmdBody& b) {
    return StringFits(b.peer_id) && StringFits(b.file_id) && BitmapSize(b) <= BODY_MAX;
}

std::uint32_t BodySize(const TSendResponseBitmapCmdBody& b) { return Narrow(BitmapSize(b)); }

int EncodeBody(CmdBuffer& buffer, const TSendResponseBitmapCmdBody& b) {
    if (!BodyFits(b)) {
        return -1;
    }
    buffer.SetLittleEndian(false);
    buffer.WriteString(b.peer_id);
    buffer.WriteString(b.file_id);
    buffer.WriteU32(static_cast<std::uint32_t>(b.chunks.size()));
    for (const std::uint32_t chunk : b.chunks) {
        buffer.WriteU32(chunk);
    }
    return 0;
}

int DecodeBody(CmdBuffer& buffer, TSendResponseBitmapCmdBody& b) {
    buffer.SetLittleEndian(false);
    std::uint32_t count = 0;
    if (!ReadString(buffer, b.peer_id) || !ReadString(buffer, b.file_id) || !buffer.ReadU32(&count)) {
        return -1;
    }
    if (4 * static_cast<std::uint64_t>(count) > buffer.Size()) {
        return -1;
    }
    b.chunks.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t chunk = 0;
        if (!buffer.ReadU32(&chunk)) {
            return -1;
        }
        b.chunks.insert(chunk);
    }
    return 0;
}

// --- 215 ---------------------------------------------------------------------

bool BodyFits(const TSendRequestDataCmdBody& b) { return StringFits(b.peer_id) && StringFits(b.file_id); }

std::uint32_t BodySize(const TSendRequestDataCmdBody& b) {
    return Narrow(StringSize(b.peer_id) + StringSize(b.file_id) + 4);
}

int EncodeBody(CmdBuffer& buffer, const TSendRequestDataCmdBody& b) {
    if (!BodyFits(b)) {
        return -1;
    }
    buffer.SetLittleEndian(false);
    buffer.WriteString(b.peer_id);
    buffer.WriteString(b.file_id);
    buffer.WriteU32(b.chunk_index);
    return 0;
}

int DecodeBody(CmdBuffer& buffer, TSendRequestDataCmdBody& b) {
    buffer.SetLittleEndian(false);
    return ReadString(buffer, b.peer_id) && ReadString(buffer, b.file_id) && buffer.ReadU32(&b.chunk_index) ? 0 : -1;
}

// --- 216 ---------------------------------------------------------------------

bool BodyFits(const TSendResponseDataCmdBody& b) {
    return StringFits(b.peer_id) && StringFits(b.file_id) && DataSize(b) <= BODY_MAX;
}

std::uint32_t BodySize(const TSendResponseDataCmdBody& b) { return Narrow(DataSize(b)); }

int EncodeBody(CmdBuffer& buffer, const TSendResponseDataCmdBody& b) {
    if (!BodyFits(b)) {
        return -1;
    }
    buffer.SetLittleEndian(false);
    buffer.WriteString(b.peer_id);
    buffer.WriteString(b.file_id);
    buffer.WriteU32(b.chunk_index);
    buffer.Append(b.chunk_data.Size(), b.chunk_data.Data());
    return 0;
}

int DecodeBody(CmdBuffer& buffer, TSendResponseDataCmdBody& b) {
    buffer.SetLittleEndian(false);
    if (!ReadString(buffer, b.peer_id) || !ReadString(buffer, b.file_id) || !buffer.ReadU32(&b.chunk_index)) {
        return -1;
    }
    // The chunk is the rest of the datagram; the source buffer keeps those
    // bytes as unread (it has no way to skip them), which no caller looks at.
    b.chunk_data.Append(buffer.Size(), buffer.Data());
    return 0;
}

// --- 300 ---------------------------------------------------------------------

bool BodyFits(const TNatPunchCmdBody& b) { return StringFits(b.peer_id) && StringFits(b.partner_id); }

std::uint32_t BodySize(const TNatPunchCmdBody& b) {
    return Narrow(StringSize(b.peer_id) + StringSize(b.partner_id));
}

int EncodeBody(CmdBuffer& buffer, const TNatPunchCmdBody& b) {
    if (!BodyFits(b)) {
        return -1;
    }
    buffer.SetLittleEndian(false);
    buffer.WriteString(b.peer_id);
    buffer.WriteString(b.partner_id);
    return 0;
}

int DecodeBody(CmdBuffer& buffer, TNatPunchCmdBody& b) {
    buffer.SetLittleEndian(false);
    return ReadString(buffer, b.peer_id) && ReadString(buffer, b.partner_id) ? 0 : -1;
}

// --- 301 ---------------------------------------------------------------------

bool BodyFits(const TRecvNatPunchCmdBody& b) { return StringFits(b.peer_id) && StringFits(b.partner_id); }

std::uint32_t BodySize(const TRecvNatPunchCmdBody& b) {
    return Narrow(StringSize(b.peer_id) + StringSize(b.partner_id) + 4 + 2);
}

int EncodeBody(CmdBuffer& buffer, const TRecvNatPunchCmdBody& b) {
    if (!BodyFits(b)) {
        return -1;
    }
    buffer.SetLittleEndian(false);
    buffer.WriteString(b.peer_id);
    buffer.WriteString(b.partner_id);
    buffer.WriteU32(b.ip);
    buffer.WriteU16(b.port);
    return 0;
}

int DecodeBody(CmdBuffer& buffer, TRecvNatPunchCmdBody& b) {
    buffer.SetLittleEndian(false);
    return ReadString(buffer, b.peer_id) && ReadString(buffer, b.partner_id) && buffer.ReadU32(&b.ip) &&
                   buffer.ReadU16(&b.port)
               ? 0
               : -1;
}

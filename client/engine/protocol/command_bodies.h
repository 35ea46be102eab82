#ifndef KESTROVIA_ENGINE_PROTOCOL_COMMAND_BODIES_H
#define KESTROVIA_ENGINE_PROTOCOL_COMMAND_BODIES_H

#include "engine/base/cmd_buffer.h"
#include "engine/protocol/peer_entry.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// The body of each command, members in wire order. Strings travel as a u16
// length and the bytes; addresses as host-order u32 in memory, big-endian on
// the wire. Where the send and receive side share one layout, the receive
// name is an alias of the send record.

// 200: the periodic report of this installation to the tracker.
struct TPeerPingCmdBody {
    std::string peer_id;
    std::uint32_t lan_ip = 0;
    std::uint8_t reserved_u8 = 0;
    std::set<std::string> file_ids;  // u16 count, then the ids ascending
};

// 202: which peers hold a file.
struct TPeerQueryCmdBody {
    std::string peer_id;
    std::uint32_t reserved_u32 = 0;
    std::uint8_t reserved_u8 = 0;
    std::string file_id;
};

// 203: the tracker's answer to 202. Each peer record carries two more fields
// (a byte after lan_ip and a u16 after public_port) that are skipped.
struct TPeerQueryResCmdBody {
    std::string file_id;
    std::uint32_t public_ip = 0;
    std::vector<PeerEntry> peers;  // u16 count, then the records in wire order
};

// 211 and 212: a handshake and its answer.
struct TSendHandShakeCmdBody {
    std::string peer_id;
};
using TRecvHandShakeCmdBody = TSendHandShakeCmdBody;
using TSendHandShakeResCmdBody = TSendHandShakeCmdBody;
using TRecvHandShakeResCmdBody = TSendHandShakeCmdBody;

// 213: which chunks of a file the partner holds.
struct TSendQueryBitmapCmdBody {
    std::string peer_id;
    std::string file_id;
};
using TRecvQueryBitmapCmdBody = TSendQueryBitmapCmdBody;

// 214: the answer to 213.
struct TSendResponseBitmapCmdBody {
    std::string peer_id;
    std::string file_id;
    std::set<std::uint32_t> chunks;  // u32 count, then the indices ascending
};
using TRecvResponseBitmapCmdBody = TSendResponseBitmapCmdBody;

// 215: one chunk, please.
struct TSendRequestDataCmdBody {
    std::string peer_id;
    std::string file_id;
    std::uint32_t chunk_index = 0;
};
using TRecvRequestDataCmdBody = TSendRequestDataCmdBody;

// 216: the chunk. Its bytes have no length field: they run to the end of the
// datagram. The unread bytes of chunk_data are the chunk.
struct TSendResponseDataCmdBody {
    std::string peer_id;
    std::string file_id;
    std::uint32_t chunk_index = 0;
    CmdBuffer chunk_data;
};
using TReponseDataRecvCmdBody = TSendResponseDataCmdBody;

// 300: tells the tracker that this installation starts a handshake.
struct TNatPunchCmdBody {
    std::string peer_id;
    std::string partner_id;
};

// 301: the tracker's relay of a 300 that concerns this installation; the
// answer (a 212 carrying partner_id) goes to ip:port.
struct TRecvNatPunchCmdBody {
    std::string peer_id;
    std::string partner_id;
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
};

#endif

#ifndef KESTROVIA_ENGINE_PROTOCOL_COMMAND_CODEC_H
#define KESTROVIA_ENGINE_PROTOCOL_COMMAND_CODEC_H

#include "engine/base/cmd_buffer.h"
#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_head.h"

#include <cstddef>
#include <cstdint>

// The wire form of the tracker and peer commands. No I/O: encoders append to
// a CmdBuffer, decoders read from one. Decoders return 0, or -1 at the first
// field that is not whole in what was received; they never read past it. A
// body is read from the byte after the head to the end of the datagram:
// body_len is not compared with anything and trailing bytes are ignored
// (but for 216, where they are the chunk).

// The command id of a received datagram (big-endian u16 at offsets 6 and 7);
// false when fewer than 8 bytes arrived.
bool PeekCommandId(const void* datagram, std::size_t length, std::uint16_t& id);

int EncodeHead(CmdBuffer& buffer, const CommandHead& head);
int DecodeHead(CmdBuffer& buffer, CommandHead& head);

// BodyFits: every string of the body fits the u16 length of the string form,
// every count fits its field and the whole body fits body_len. A body that
// does not fit is never encoded: EncodeBody then writes nothing and gives -1.
// BodySize: the encoded size of the body in bytes.

bool BodyFits(const TPeerPingCmdBody& body);
std::uint32_t BodySize(const TPeerPingCmdBody& body);
int EncodeBody(CmdBuffer& buffer, const TPeerPingCmdBody& body);
int DecodeBody(CmdBuffer& buffer, TPeerPingCmdBody& body);

bool BodyFits(const TPeerQueryCmdBody& body);
std::uint32_t BodySize(const TPeerQueryCmdBody& body);
int EncodeBody(CmdBuffer& buffer, const TPeerQueryCmdBody& body);
int DecodeBody(CmdBuffer& buffer, TPeerQueryCmdBody& body);

bool BodyFits(const TPeerQueryResCmdBody& body);
std::uint32_t BodySize(const TPeerQueryResCmdBody& body);
int EncodeBody(CmdBuffer& buffer, const TPeerQueryResCmdBody& body);
int DecodeBody(CmdBuffer& buffer, TPeerQueryResCmdBody& body);

// 211 and 212 share this layout.
bool BodyFits(const TSendHandShakeCmdBody& body);
std::uint32_t BodySize(const TSendHandShakeCmdBody& body);
int EncodeBody(CmdBuffer& buffer, const TSendHandShakeCmdBody& body);
int DecodeBody(CmdBuffer& buffer, TSendHandShakeCmdBody& body);

bool BodyFits(const TSendQueryBitmapCmdBody& body);
std::uint32_t BodySize(const TSendQueryBitmapCmdBody& body);
int EncodeBody(CmdBuffer& buffer, const TSendQueryBitmapCmdBody& body);
int DecodeBody(CmdBuffer& buffer, TSendQueryBitmapCmdBody& body);

bool BodyFits(const TSendResponseBitmapCmdBody& body);
std::uint32_t BodySize(const TSendResponseBitmapCmdBody& body);
int EncodeBody(CmdBuffer& buffer, const TSendResponseBitmapCmdBody& body);
int DecodeBody(CmdBuffer& buffer, TSendResponseBitmapCmdBody& body);

bool BodyFits(const TSendRequestDataCmdBody& body);
std::uint32_t BodySize(const TSendRequestDataCmdBody& body);
int EncodeBody(CmdBuffer& buffer, const TSendRequestDataCmdBody& body);
int DecodeBody(CmdBuffer& buffer, TSendRequestDataCmdBody& body);

bool BodyFits(const TSendResponseDataCmdBody& body);
std::uint32_t BodySize(const TSendResponseDataCmdBody& body);
int EncodeBody(CmdBuffer& buffer, const TSendResponseDataCmdBody& body);
// Appends every byte after chunk_index, possibly none, to chunk_data.
int DecodeBody(CmdBuffer& buffer, TSendResponseDataCmdBody& body);

bool BodyFits(const TNatPunchCmdBody& body);
std::uint32_t BodySize(const TNatPunchCmdBody& body);
int EncodeBody(CmdBuffer& buffer, const TNatPunchCmdBody& body);
int DecodeBody(CmdBuffer& buffer, TNatPunchCmdBody& body);

bool BodyFits(const TRecvNatPunchCmdBody& body);
std::uint32_t BodySize(const TRecvNatPunchCmdBody& body);
int EncodeBody(CmdBuffer& buffer, const TRecvNatPunchCmdBody& body);
int DecodeBody(CmdBuffer& buffer, TRecvNatPunchCmdBody& body);

#endif

#ifndef KESTROVIA_ENGINE_PROTOCOL_SEND_RESPONSE_DATA_CMD_H
#define KESTROVIA_ENGINE_PROTOCOL_SEND_RESPONSE_DATA_CMD_H

#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_context.h"
#include "engine/protocol/command_head.h"
#include "engine/protocol/encode_cmd.h"

#include <cstdint>
#include <string>

// 216, to a partner: one chunk as our cache holds it. When the cache lacks
// the chunk, Process() gives -1 and nothing is encoded.
class CSendResponseDataCmd : public CEncodeCmd<CommandHead, TSendResponseDataCmdBody> {
public:
    CSendResponseDataCmd(const std::string& peer_id, const std::string& file_id, std::uint32_t chunk_index,
                         ICommandContext& context);

    int Execute() override;

    // The datagram's length with a chunk of `length` bytes, known before the
    // chunk is read.
    static std::uint64_t DatagramSize(const std::string& peer_id, const std::string& file_id, std::uint32_t length);

private:
    ICommandContext& context_;
};

#endif

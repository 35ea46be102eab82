#ifndef KESTROVIA_ENGINE_PROTOCOL_ENCODE_CMD_H
#define KESTROVIA_ENGINE_PROTOCOL_ENCODE_CMD_H

#include "engine/base/cmd_buffer.h"
#include "engine/protocol/command_codec.h"
#include "engine/protocol/icommand.h"

#include <cstdint>

// The send side of a command: the caller fills body_, calls Process() and
// hands buffer_.Data() and buffer_.Size() to the UDP server. After a Process()
// result of -1 the buffer holds nothing.
template <typename THead, typename TBody>
class CEncodeCmd : public ICommand {
public:
    // Execute comes first: the two answers that carry data (214 and 216) fill
    // their body there.
    int Process() override {
        if (Execute() == -1) {
            return -1;
        }
        return Encode();
    }

    // A body whose strings or counts do not fit their wire fields is refused
    // whole, so that no datagram with a wrong length field is ever built.
    int Encode() override {
        if (!BodyFits(body_)) {
            return -1;
        }
        head_.body_len = BodySize(body_);
        EncodeHead(buffer_, head_);
        EncodeBody(buffer_, body_);
        return 0;
    }

    int Decode() override { return 0; }
    int Reserved() override { return 0; }

    THead head_;
    TBody body_;
    CmdBuffer buffer_;

protected:
    explicit CEncodeCmd(std::uint16_t cmd_id) { head_.cmd_id = cmd_id; }
};

#endif

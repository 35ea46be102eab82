#ifndef KESTROVIA_ENGINE_PROTOCOL_DECODE_CMD_H
#define KESTROVIA_ENGINE_PROTOCOL_DECODE_CMD_H

#include "engine/base/cmd_buffer.h"
#include "engine/protocol/command_codec.h"
#include "engine/protocol/icommand.h"

#include <cstdint>

// The receive side of a command: made over a copy of one received datagram;
// Process() decodes the head and the body and runs Execute only when both
// were whole.
template <typename THead, typename TBody>
class CDecodeCmd : public ICommand {
public:
    int Process() override {
        if (Decode() == -1) {
            return -1;
        }
        return Execute();
    }

    int Encode() override { return 0; }

    int Decode() override {
        if (DecodeHead(buffer_, head_) == -1) {
            return -1;
        }
        return DecodeBody(buffer_, body_) == -1 ? -1 : 0;
    }

    int Reserved() override { return 0; }

    THead head_;
    TBody body_;
    CmdBuffer buffer_;

protected:
    CDecodeCmd(const void* datagram, std::uint32_t length) : buffer_(datagram, length) {}
};

#endif

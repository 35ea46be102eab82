#ifndef KESTROVIA_TESTS_SUPPORT_COMMAND_DATAGRAM_H
#define KESTROVIA_TESTS_SUPPORT_COMMAND_DATAGRAM_H

#include "engine/base/cmd_buffer.h"
#include "engine/protocol/command_codec.h"

#include <cstdint>
#include <vector>

namespace testing_support {

// A whole datagram for a body, head then body, as a peer or the tracker
// sends it; encoded by the engine's own codec.
template <typename TBody>
std::vector<std::uint8_t> EncodeDatagram(std::uint16_t cmd_id, const TBody& body) {
    CommandHead head;
    head.cmd_id = cmd_id;
    head.body_len = BodySize(body);
    CmdBuffer out;
    EncodeHead(out, head);
    EncodeBody(out, body);
    return std::vector<std::uint8_t>(out.Data(), out.Data() + out.Size());
}

}  // namespace testing_support

#endif

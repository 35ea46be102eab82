// One data packet of any bytes, the whole input being the packet.

#include "engine/asf/asf_packet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        return 0;
    }
    TAsfPacket packet;
    packet.data = data;
    packet.data_length = static_cast<std::uint32_t>(size);
    const int result = packet.ParsePacket();
    Check(result == 0 || result == ASF_ERR_LENGTH || result == ASF_ERR_INVALID);
    if (result != 0) {
        return 0;
    }
    // What the packet reader relies on when it rebuilds the packet.
    Check(packet.packet_length == size);
    Check(packet.parse_info_length >= 6 && packet.parse_info_length <= size);
    Check(packet.padding_length <= size - packet.parse_info_length);
    Check(packet.payload_count >= 1);
    Check(packet.payload >= data + packet.parse_info_length && packet.payload <= data + size);
    Check(static_cast<std::size_t>(packet.payload - data) + packet.payload_length == size);
    Check(packet.padding_length <= packet.payload_length + 1u);
    return 0;
}

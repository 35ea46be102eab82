#ifndef KESTROVIA_ENGINE_ASF_ASF_PACKET_H
#define KESTROVIA_ENGINE_ASF_ASF_PACKET_H

#include "engine/asf/asf_guid.h"

#include <cstdint>

// One ASF data packet: the optional error-correction data, then the payload
// parsing information, then the payloads and the padding.
//
//   [0x82 ec ec] flags props [packet length][sequence][padding] send(4) dur(2) [payload flags] payload...
//
// The caller sets data and data_length (the file's packet size) and leaves the
// rest 0; ParsePacket fills the rest. Nothing outside data_length is read.
struct TAsfPacket {
    std::uint8_t ec_length = 0;          // 2 when error-correction data is present, else 0
    std::uint8_t parse_offset = 0;       // where the Length Type Flags are: 3 or 0
    std::uint8_t length_type_flags = 0;
    std::uint8_t property_flags = 0;     // stored, not interpreted
    std::uint32_t packet_length = 0;     // after parsing always data_length
    std::uint32_t sequence = 0;
    std::uint32_t padding_length = 0;    // includes what a short Packet Length leaves out
    std::uint32_t send_time = 0;         // milliseconds
    std::uint16_t duration = 0;          // milliseconds
    std::uint16_t parse_info_length = 0; // first byte after Duration
    std::uint16_t payload_count = 0;
    std::uint32_t payload_length = 0;    // from payload to the end of the packet, padding included
    const std::uint8_t* payload = nullptr;
    const std::uint8_t* data = nullptr;  // input, not owned
    std::uint32_t data_length = 0;       // input
    std::uint8_t key_frame = 0;          // key-frame bit of the first payload's stream number

    // 0, -1 without data, ASF_ERR_LENGTH or ASF_ERR_INVALID. On failure the
    // fields read before it stay set and the record is to be discarded.
    int ParsePacket();
};

#endif

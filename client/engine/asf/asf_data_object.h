#ifndef KESTROVIA_ENGINE_ASF_ASF_DATA_OBJECT_H
#define KESTROVIA_ENGINE_ASF_ASF_DATA_OBJECT_H

#include "engine/asf/asf_guid.h"

#include <cstdint>

// The start of the Data Object; its data packets follow it, all of the size
// that the file properties give (min_data_packet_size).
constexpr std::uint64_t ASF_DATA_OBJECT_HEADER_SIZE = 50;

struct TAsfDataObject {
    TAsfGuid object_id;                // not checked: the caller has classified the object
    std::uint64_t object_size;         // the whole Data Object with its packets
    TAsfGuid file_guid;
    std::uint64_t total_data_packets;
};

// bytes is the start of the Data Object, available how many bytes the caller
// holds from there. False for fewer than 50 bytes or a declared size below 50;
// the fields read before the refusal stay set.
bool ParseDataObjectHeader(const std::uint8_t* bytes, std::uint64_t available, TAsfDataObject& out);

#endif

#include "engine/asf/asf_data_object.h"

bool ParseDataObjectHeader(const std::uint8_t* bytes, std::uint64_t available, TAsfDataObject& out) {
    if (bytes == nullptr || available < ASF_DATA_OBJECT_HEADER_SIZE) {
        return false;
    }
    out.object_id = ReadGuid(bytes);
    out.object_size = ReadLE64(bytes + 16);
    if (out.object_size < ASF_DATA_OBJECT_HEADER_SIZE) {
        return false;
    }
    out.file_guid = ReadGuid(bytes + 24);
    out.total_data_packets = ReadLE64(bytes + 40);
    // The two reserved bytes at 48 are not needed.
    return true;
}

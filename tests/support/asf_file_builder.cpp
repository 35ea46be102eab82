#include "support/asf_file_builder.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace testing_support {

namespace {

constexpr std::uint64_t kDataObjectHeaderBytes = 50;

void PutLe(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void AppendLe(std::vector<std::uint8_t>& out, std::uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

}  // namespace

std::vector<std::uint8_t> AsfFileBuilder::Build(const std::vector<std::uint8_t>& header,
                                                const AsfHeaderSummary& summary,
                                                const std::vector<std::vector<std::uint8_t>>& packets) {
    if (header.size() != summary.object_size ||
        summary.file_properties_offset + AsfHeaderSummary::kDataPacketsCountOffset + 8 > header.size()) {
        throw std::invalid_argument("the header summary does not belong to this header object");
    }
    const std::uint64_t packet_size = summary.min_data_packet_size;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].size() != packet_size) {
            throw std::invalid_argument("data packet " + std::to_string(i) + " has " +
                                        std::to_string(packets[i].size()) + " bytes, not the packet size " +
                                        std::to_string(packet_size));
        }
    }
    const std::uint64_t count = packets.size();
    const std::uint64_t data_size = kDataObjectHeaderBytes + count * packet_size;

    std::vector<std::uint8_t> out(header);
    PutLe(out, summary.file_properties_offset + AsfHeaderSummary::kFileSizeOffset, header.size() + data_size, 8);
    PutLe(out, summary.file_properties_offset + AsfHeaderSummary::kDataPacketsCountOffset, count, 8);
    out.reserve(static_cast<std::size_t>(header.size() + data_size));

    out.insert(out.end(), kAsfDataObjectGuid.begin(), kAsfDataObjectGuid.end());
    AppendLe(out, data_size, 8);
    out.insert(out.end(), summary.file_guid.begin(), summary.file_guid.end());
    AppendLe(out, count, 8);
    out.push_back(0x01);
    out.push_back(0x01);
    for (const auto& packet : packets) {
        out.insert(out.end(), packet.begin(), packet.end());
    }
    return out;
}

void AsfFileBuilder::WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        throw std::runtime_error("cannot open " + path + " for writing: " + std::strerror(errno));
    }
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace testing_support

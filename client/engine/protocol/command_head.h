#ifndef KESTROVIA_ENGINE_PROTOCOL_COMMAND_HEAD_H
#define KESTROVIA_ENGINE_PROTOCOL_COMMAND_HEAD_H

#include <cstdint>

// Every tracker and peer datagram is one command: this 12-byte head, all
// fields big-endian, followed at once by the command's body.
struct CommandHead {
    std::uint16_t reserved0 = 0;  // 0 when sent, ignored on receipt
    std::uint32_t reserved1 = 0;  // 0 when sent, ignored on receipt
    std::uint16_t cmd_id = 0;
    // Exact size of the body as encoded; never trusted on receipt.
    std::uint32_t body_len = 0;
};

constexpr std::uint32_t COMMAND_HEAD_SIZE = 12;

// The tracker listens here (UDP).
constexpr const char* TRACKER_PORT = "8000";

constexpr std::uint16_t CMDID_PEERPING_REQ = 200;
constexpr std::uint16_t CMDID_PEERQUERY_REQ = 202;
constexpr std::uint16_t CMDID_PEERQUERY_RES = 203;
constexpr std::uint16_t CMDID_JOINPARTNER_REQ = 211;
constexpr std::uint16_t CMDID_JOINPARTNER_RES = 212;
constexpr std::uint16_t CMDID_QUERYBITMAP_REQ = 213;
constexpr std::uint16_t CMDID_QUERYBITMAP_RES = 214;
constexpr std::uint16_t CMDID_QUERYDATA_REQ = 215;
constexpr std::uint16_t CMDID_QUERYDATA_RES = 216;
constexpr std::uint16_t CMDID_NATPUNCH_REQ = 300;
constexpr std::uint16_t CMDID_NATPUNCH_RES = 301;

#endif

#ifndef KESTROVIA_COMMON_RTSP_STATUS_TABLE_H
#define KESTROVIA_COMMON_RTSP_STATUS_TABLE_H

#include <cstddef>

struct RtspStatusPair {
    const char* code;   // three digits, such as "200"
    const char* phrase; // reason phrase, exactly as it goes on the wire
};

// The pair that ends RtspStatusTable; it is no status.
inline constexpr char RTSP_STATUS_END_CODE[] = "000";

// 39 status codes in ascending order, then the end pair "000" "END". A scan
// stops at the end pair, so 409 and any code not listed have no phrase.
constexpr std::size_t RTSP_STATUS_TABLE_SIZE = 40;
extern const RtspStatusPair RtspStatusTable[RTSP_STATUS_TABLE_SIZE];

#endif

#ifndef KESTROVIA_ENGINE_DELIVERY_CANDIDATE_RECORD_H
#define KESTROVIA_ENGINE_DELIVERY_CANDIDATE_RECORD_H

#include "engine/protocol/peer_entry.h"

#include <cstdint>
#include <set>

// A download task's view of one partner candidate, keyed by peer id in the
// task's candidate map.
struct CandidateRecord {
    PeerEntry peer;
    // Chunk numbers the partner reported holding; each bitmap answer replaces
    // the whole set.
    std::set<std::uint32_t> bitmap;
    bool bitmap_asked = false;
};

#endif

#ifndef KESTROVIA_ENGINE_DELIVERY_CANDIDATE_RECORD_H
#define KESTROVIA_ENGINE_DELIVERY_CANDIDATE_RECORD_H

#include "engine/protocol/peer_entry.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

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
    // When this task last asked for the bitmap. Not the link's time: every
    // task on the link shares that, and each task's query would reset it for
    // the others.
    boost::posix_time::ptime last_query_time;
};

#endif

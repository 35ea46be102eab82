#ifndef KESTROVIA_MEDIA_RTSP_LINE_MATCHER_H
#define KESTROVIA_MEDIA_RTSP_LINE_MATCHER_H

#include <array>
#include <cstddef>
#include <string>

// The two line patterns of a request head, matched in time linear in the
// line's length with the results a backtracking search (Perl syntax, default
// options, "^" at the start of the line and after each '\n', '\r' or '\f')
// gives for them:
//
//   request line  ^([A-Z_]+)\s+([RTSPrtsp]*:\/\/\d+.\d+.\d+.\d+:554)?(\/[^\s]*)?(\?([^\s]*))?\s*([RTSPrtsp]*\/(\d).(\d)).*
//   header line   ^([\w-]*):(.*)[\r\n]+
//
// A backtracking search costs crafted lines of a few kilobytes tens of
// milliseconds on the one thread that every duty runs on, and a player's
// connection may send such lines back to back.
class CRtspLineMatcher {
public:
    // A group's text; empty when it took part in no match.
    struct Group {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool matched = false;
    };
    // Groups 1 (method), 2 (absolute prefix), 3 (path), 7 and 8 (version
    // digits); the others are left unmatched (group 3 takes any query).
    using RequestGroups = std::array<Group, 9>;

    static bool MatchRequestLine(const std::string& line, RequestGroups& groups);
    // Group 1 is the name, group 2 the value.
    static bool MatchHeaderLine(const std::string& line, Group& name, Group& value);
};

#endif

// The head's line matcher against the backtracking search it stands in for:
// every line of the input must get the same decision and the same groups.
// Lines are kept short enough for the search to finish.

#include "media/rtsp_line_matcher.h"

#include <boost/regex.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::string Text(const std::string& line, const CRtspLineMatcher::Group& g) {
    return g.matched ? line.substr(g.begin, g.end - g.begin) : std::string();
}

void Compare(const std::string& line) {
    static const boost::regex request(
        "^([A-Z_]+)\\s+([RTSPrtsp]*:\\/\\/\\d+.\\d+.\\d+.\\d+:554)?(\\/[^\\s]*)?(\\?([^\\s]*))?\\s*"
        "([RTSPrtsp]*\\/(\\d).(\\d)).*");
    static const boost::regex header("^([\\w-]*):(.*)[\\r\\n]+");
    boost::smatch m;
    try {
        const bool expected = boost::regex_search(line, m, request);
        CRtspLineMatcher::RequestGroups groups;
        Check(CRtspLineMatcher::MatchRequestLine(line, groups) == expected);
        if (expected) {
            for (const int g : {1, 2, 3, 7, 8}) {
                Check(Text(line, groups[static_cast<std::size_t>(g)]) == m[g].str());
            }
        }
    } catch (const std::runtime_error&) {
        // The search gave up: nothing to compare with.
    }
    try {
        const bool expected = boost::regex_search(line, m, header);
        CRtspLineMatcher::Group name;
        CRtspLineMatcher::Group value;
        Check(CRtspLineMatcher::MatchHeaderLine(line, name, value) == expected);
        if (expected) {
            Check(Text(line, name) == m[1].str() && Text(line, value) == m[2].str());
        }
    } catch (const std::runtime_error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size < 512 ? size : 512);
    // Each line as the head reader gives it (without its line feed), and the
    // whole input as one line, separators and all.
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
        Compare(bytes.substr(start, end - start));
    }
    Compare(bytes.substr(start));
    Compare(bytes);
    return 0;
}

// The updater's manifest comparison over a fetched and a local manifest made
// from the input (the first three bytes choose where the one ends). Properties
// checked on every input that both readers take:
// - every pending entry is a fetched entry, unchanged;
// - a fetched entry is pending exactly when the local manifest lacks its
//   name or lists a smaller version;
// - the version order is a strict order on the versions met.
// And on each of the two: its nesting count is the depth of the tree that
// the XML reader makes of it (wherever the reader takes it), and its
// manifest reader refuses it when the count is beyond the bound. A count
// below the truth would hand the recursive reader a document that can
// overflow its stack, as the seeds nested 100,000 deep would.
#include "updater/manifest.h"
#include "updater/xml_element_depth.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

namespace pt = boost::property_tree;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Levels of elements (attributes, comments and texts sit under keys that no
// element name can have).
std::size_t TreeDepth(const pt::ptree& tree) {
    std::size_t deepest = 0;
    for (const auto& [key, child] : tree) {
        if (key != "<xmlattr>" && key != "<xmlcomment>" && key != "<xmltext>") {
            deepest = std::max(deepest, 1 + TreeDepth(child));
        }
    }
    return deepest;
}

template <typename Reader>
void CheckNestingCount(const std::string& text, Reader read) {
    const std::size_t depth = updater::XmlElementDepth(text);
    if (depth > updater::kMaxManifestNesting) {
        std::istringstream in(text);
        bool refused = false;
        try {
            read(in);
        } catch (const pt::ptree_error&) {
            refused = true;
        }
        Require(refused);
        return;
    }
    std::istringstream in(text);
    pt::ptree tree;
    try {
        pt::read_xml(in, tree);
    } catch (const pt::xml_parser_error&) {
        return;
    }
    Require(TreeDepth(tree) == depth);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const std::size_t split = std::min<std::size_t>(
        static_cast<std::size_t>(data[0]) << 16 | static_cast<std::size_t>(data[1]) << 8 | data[2], size - 3);
    const std::string bytes(reinterpret_cast<const char*>(data + 3), size - 3);
    CheckNestingCount(bytes.substr(0, split), [](std::istream& in) { updater::ReadFetchedManifest(in); });
    CheckNestingCount(bytes.substr(split), [](std::istream& in) { updater::ReadLocalManifest(in); });

    updater::FetchedManifest fetched;
    std::map<std::string, std::string> local;
    try {
        std::istringstream fetched_in(bytes.substr(0, split));
        fetched = updater::ReadFetchedManifest(fetched_in);
        std::istringstream local_in(bytes.substr(split));
        local = updater::ReadLocalManifest(local_in);
    } catch (const boost::property_tree::ptree_error&) {
        return 0;
    }

    const updater::UpdateFileMap pending = updater::PendingFiles(fetched.Files, local);
    for (const auto& [name, info] : pending) {
        const auto found = fetched.Files.find(name);
        Require(found != fetched.Files.end());
        Require(found->second.Name == info.Name && found->second.Ver == info.Ver && found->second.Type == info.Type);
    }
    for (const auto& [name, info] : fetched.Files) {
        Require(name == info.Name);
        const auto installed = local.find(name);
        const bool newer = installed == local.end() || updater::VersionLess(installed->second, info.Ver);
        Require(newer == (pending.count(name) == 1));
        Require(!updater::VersionLess(info.Ver, info.Ver));
        if (installed != local.end()) {
            Require(!(updater::VersionLess(installed->second, info.Ver) &&
                      updater::VersionLess(info.Ver, installed->second)));
        }
    }
    return 0;
}

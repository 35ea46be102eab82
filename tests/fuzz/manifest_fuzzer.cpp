// The updater's manifest comparison over a fetched and a local manifest made
// from the input (the first two bytes choose where the one ends). Properties
// checked on every input that both readers take:
// - every pending entry is a fetched entry, unchanged;
// - a fetched entry is pending exactly when the local manifest lacks its
//   name or lists a smaller version;
// - the version order is a strict order on the versions met.
#include "updater/manifest.h"

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t split = std::min<std::size_t>(static_cast<std::size_t>(data[0]) << 8 | data[1], size - 2);
    const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);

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

#include "updater/manifest.h"

#include "updater/xml_element_depth.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <iterator>
#include <sstream>

namespace pt = boost::property_tree;

namespace updater {

namespace {

constexpr char kUrl[] = "AutoUpdater.Updater.Url";
constexpr char kLocation[] = "AutoUpdater.Updater.Location";
constexpr char kFiles[] = "AutoUpdater.Files";
constexpr char kName[] = "<xmlattr>.Name";
constexpr char kVer[] = "<xmlattr>.Ver";
constexpr char kType[] = "<xmlattr>.Type";

pt::ptree Read(std::istream& in) {
    if (!in.good()) {
        throw pt::xml_parser_error("read error", "", 0);
    }
    const std::string document{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (XmlElementDepth(document) > kMaxManifestNesting) {
        throw pt::xml_parser_error("elements nested deeper than " + std::to_string(kMaxManifestNesting) + " levels",
                                   "", 0);
    }
    std::istringstream checked(document);
    pt::ptree tree;
    pt::read_xml(checked, tree);
    return tree;
}

}  // namespace

FetchedManifest ReadFetchedManifest(std::istream& in, const std::function<void(const std::string&)>& on_url,
                                    const std::function<void(const std::string&)>& on_location) {
    const pt::ptree tree = Read(in);
    FetchedManifest manifest;
    manifest.Url = tree.get<std::string>(kUrl);
    if (on_url) {
        on_url(manifest.Url);
    }
    manifest.Location = tree.get<std::string>(kLocation);
    if (on_location) {
        on_location(manifest.Location);
    }
    for (const auto& [key, entry] : tree.get_child(kFiles)) {
        UpdateFileInfo info;
        info.Ver = entry.get<std::string>(kVer);
        info.Name = entry.get<std::string>(kName);
        // Blanks around the number are allowed; anything else, "1.0" among
        // them, counts as 0.
        info.Type = entry.get<int>(kType, 0);
        manifest.Files[info.Name] = std::move(info);
    }
    return manifest;
}

std::map<std::string, std::string> ReadLocalManifest(std::istream& in) {
    const pt::ptree tree = Read(in);
    std::map<std::string, std::string> versions;
    for (const auto& [key, entry] : tree.get_child(kFiles)) {
        std::string ver = entry.get<std::string>(kVer);
        versions[entry.get<std::string>(kName)] = std::move(ver);
    }
    return versions;
}

bool VersionLess(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

UpdateFileMap PendingFiles(const UpdateFileMap& fetched, const std::map<std::string, std::string>& local) {
    UpdateFileMap pending;
    for (const auto& [name, info] : fetched) {
        const auto installed = local.find(name);
        if (installed == local.end() || VersionLess(installed->second, info.Ver)) {
            pending.emplace(name, info);
        }
    }
    return pending;
}

}  // namespace updater

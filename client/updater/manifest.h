#ifndef KESTROVIA_UPDATER_MANIFEST_H
#define KESTROVIA_UPDATER_MANIFEST_H

#include "updater/update_file_info.h"

#include <cstddef>
#include <functional>
#include <istream>
#include <map>
#include <string>

namespace updater {

// The update manifest and its comparison, as codecs without I/O: the caller
// opens the files. Both manifests are read with the property-tree XML reader
// and its default settings, so texts and attribute values stand exactly as
// written and a comment inside Files is a child like any other.
//
//   <AutoUpdater>
//     <Updater><Url>files.host</Url><Location>/path/prefix</Location></Updater>
//     <Files><File Name="kestrovia.exe" Ver="1.2" Type="1"/>...</Files>
//   </AutoUpdater>
//
// Every reader throws (a property-tree error) on anything it cannot use: a
// document that does not parse or nests elements deeper than
// kMaxManifestNesting levels, a missing element or attribute, a child of
// Files without Name and Ver. A comparison that meets one is abandoned.

// A manifest has three levels (AutoUpdater, Files, an entry). The reader and
// the tree it builds recurse once per level, so that a document nested some
// thousands deep would overflow the stack: deeper ones are refused before
// the reader sees them.
inline constexpr std::size_t kMaxManifestNesting = 64;

struct FetchedManifest {
    std::string Url;       // host of the file server, also the Host header
    std::string Location;  // request path prefix; a file is Location + "/" + Name
    UpdateFileMap Files;   // a later entry of the same Name replaces an earlier one
};

// `on_url` and `on_location` see each value as soon as it is read, so that
// what they report stands even when a later part of the manifest fails.
FetchedManifest ReadFetchedManifest(std::istream& in,
                                    const std::function<void(const std::string& url)>& on_url = {},
                                    const std::function<void(const std::string& location)>& on_location = {});

// Of the local manifest only the Files entries' Name and Ver count.
std::map<std::string, std::string> ReadLocalManifest(std::istream& in);

// Versions are byte strings: the smaller unsigned byte at the first
// difference decides, and a text that begins the other is the smaller one,
// so "1.10" < "1.9" and "1.0" < "1.0.1".
bool VersionLess(const std::string& a, const std::string& b);

// The fetched entries that the local manifest lacks or lists with a smaller
// version. Names only in the local manifest are left alone.
UpdateFileMap PendingFiles(const UpdateFileMap& fetched, const std::map<std::string, std::string>& local);

}  // namespace updater

#endif

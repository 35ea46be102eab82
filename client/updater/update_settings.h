#ifndef KESTROVIA_UPDATER_UPDATE_SETTINGS_H
#define KESTROVIA_UPDATER_UPDATE_SETTINGS_H

#include <chrono>

namespace updater {

// The update host, set when the program is built (the build's
// KESTROVIA_UPDATE_SERVER_HOST).
extern const char* const UpdateServerHost;

// The manifest's path on the update host.
inline constexpr char UPDATE_MANIFEST_PATH[] = "/p2pupdate/ostu/paldrimex.xml";

// A check starts at start-up and then this long after the previous one
// started, whatever that one is still doing.
inline constexpr std::chrono::seconds UPDATE_CHECK_PERIOD{1200};

// The fetched manifest as it was delivered, and the local manifest that it
// becomes once every pending file is written; both in the working directory.
inline constexpr char FETCHED_MANIFEST_FILE[] = "tmpupdate.xml";
inline constexpr char LOCAL_MANIFEST_FILE[] = "paldrimex.xml";

}  // namespace updater

#endif

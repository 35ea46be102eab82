#ifndef KESTROVIA_UPDATER_ON_TIME_H
#define KESTROVIA_UPDATER_ON_TIME_H

#include "updater/http_client.h"
#include "updater/update_file_info.h"
#include "updater/update_settings.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <string>

namespace updater {

// The updater's driver: at construction and then every period it fetches the
// manifest from the update host, compares it with the local one, downloads
// every newer file at once and replaces each installed file as its download
// arrives. Every file is named relative to the working directory, which must
// be the installation directory.
//
//   OnTime ---------> CHttpClient(manifest) --> OnManifestDownloaded
//     ^  (period)                                 writes tmpupdate.xml
//     |                                           CheckUpdate
//     +-- timer                                     -> CHttpClient per pending file
//                                                        --> OnFileDownloaded
//
// Checks overlap: a new one starts on time while downloads of the last one
// still run, and a late delivery is written when its name is pending in the
// newer comparison.
// The seams for tests: where the manifest and the files are fetched (the
// update host and TCP service) and how often. The updater uses the defaults.
struct COnTimeSettings {
    std::string host = UpdateServerHost;
    std::string service = UPDATER_HTTP_PORT;
    std::chrono::steady_clock::duration period = UPDATE_CHECK_PERIOD;
};

class COnTime {
public:
    using Settings = COnTimeSettings;

    // Starts the first check at once, before `io` runs.
    explicit COnTime(boost::asio::io_context& io, Settings settings = Settings());

    COnTime(const COnTime&) = delete;
    COnTime& operator=(const COnTime&) = delete;

    // One check, then the timer for the next.
    void OnTime();

    // Callback of the manifest request: keeps the manifest, then compares.
    void OnManifestDownloaded(const std::string& path, char* data, int length);
    // 0 when the comparison ran to its end and the downloads started, -1 when
    // it was abandoned (nothing is reported).
    int CheckUpdate();
    // Callback of every file request.
    void OnFileDownloaded(const std::string& path, char* data, int length);

    const UpdateFileMap& PendingFiles() const { return m_mapPendingFiles; }

private:
    // Starts a program ended for its replacement from the working directory.
    void StartAgain(const std::string& name) const;
    // tmpupdate.xml becomes paldrimex.xml.
    void CommitManifest() const;

    boost::asio::steady_timer timer_;
    boost::asio::io_context* io_;
    UpdateFileMap m_mapPendingFiles;
    Settings settings_;
};

}  // namespace updater

#endif

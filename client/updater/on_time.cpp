#include "updater/on_time.h"

#include "updater/console.h"
#include "updater/manifest.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>

namespace updater {

COnTime::COnTime(boost::asio::io_context& io, Settings settings)
    : timer_(io), io_(&io), settings_(std::move(settings)) {
    OnTime();
}

void COnTime::OnTime() {
    auto client = std::make_shared<CHttpClient>(
        settings_.host, UPDATE_MANIFEST_PATH, *io_,
        [this](const std::string& path, char* data, int length) { OnManifestDownloaded(path, data, length); },
        settings_.service);
    client->Request();
    // The period counts from this check's start; the handler takes no error
    // code, since the timer is never cancelled.
    timer_.expires_after(settings_.period);
    timer_.async_wait([this](const boost::system::error_code&) { OnTime(); });
}

void COnTime::OnManifestDownloaded(const std::string&, char* data, int length) {
    {
        std::ofstream out(FETCHED_MANIFEST_FILE, std::ios::binary | std::ios::trunc);
        out.write(data, length);
    }
    CheckUpdate();
}

int COnTime::CheckUpdate() {
    try {
        FetchedManifest fetched;
        {
            std::ifstream in(FETCHED_MANIFEST_FILE, std::ios::binary);
            fetched = ReadFetchedManifest(in);
        }
        PrintLine("update address: " + fetched.Url);
        PrintLine("Location: " + fetched.Location);

        std::map<std::string, std::string> local;
        {
            // Without a local manifest nothing is ever downloaded.
            std::ifstream in(LOCAL_MANIFEST_FILE, std::ios::binary);
            local = ReadLocalManifest(in);
        }

        m_mapPendingFiles.clear();
        m_mapPendingFiles = updater::PendingFiles(fetched.Files, local);
        if (m_mapPendingFiles.empty()) {
            std::remove(FETCHED_MANIFEST_FILE);
        }
        for (const auto& [name, info] : m_mapPendingFiles) {
            auto client = std::make_shared<CHttpClient>(
                fetched.Url, fetched.Location + "/" + name, *io_,
                [this](const std::string& path, char* data, int length) { OnFileDownloaded(path, data, length); },
                settings_.service);
            client->Request();
        }
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

void COnTime::OnFileDownloaded(const std::string&, char*, int) {}

}  // namespace updater

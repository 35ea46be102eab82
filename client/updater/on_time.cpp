#include "updater/on_time.h"

#include "platform/code_signature.h"
#include "platform/file_system.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/program_start.h"
#include "updater/console.h"
#include "updater/installed_file_writer.h"
#include "updater/kill_process_by_name.h"
#include "updater/manifest.h"
#include "updater/update_texts.h"

#include <algorithm>
#include <chrono>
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
    timer_.expires_from_now(settings_.period);
    timer_.async_wait([this](const boost::system::error_code&) { OnTime(); });
}

void COnTime::OnManifestDownloaded(const std::string&, char* data, int length) {
    {
        std::ofstream out(FETCHED_MANIFEST_FILE, std::ios::binary | std::ios::trunc);
        out.write(data, length);
    }
    CheckUpdate();
}

namespace {

// NUL and the other ASCII control characters. A NUL survives the XML reader
// (as "&#0;") but ends the name for every file call, while the extension,
// and with it the question whether the file is a program to verify, would
// come from the whole name; the others have no place in a request line or a
// file name either. The request path is Location, "/" and the name, so a CR
// LF in Location would end the request line and turn the rest into headers
// of the manifest's making.
bool HoldsControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// A name or Location for the console: control characters written as \xNN,
// and a backslash doubled so that the escapes are unambiguous.
std::string Escaped(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

int COnTime::CheckUpdate() {
    try {
        FetchedManifest fetched;
        {
            std::ifstream in(FETCHED_MANIFEST_FILE, std::ios::binary);
            fetched = ReadFetchedManifest(
                in, [](const std::string& url) { PrintLine("update address: " + url); },
                [](const std::string& location) { PrintLine("Location: " + Escaped(location)); });
        }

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
        // A Location with a control character is refused as such a name
        // is, with one line for the whole manifest: nothing is requested
        // and every entry stays pending.
        if (!m_mapPendingFiles.empty() && HoldsControlCharacter(fetched.Location)) {
            PrintLine("location refused: " + Escaped(fetched.Location) + ": it holds a control character");
            return 0;
        }
        for (const auto& [name, info] : m_mapPendingFiles) {
            // Refused before anything is done with it: no request, no
            // write, no box. The entry stays pending, as one whose name
            // holds a separator does, so this manifest is never committed.
            if (HoldsControlCharacter(name)) {
                PrintLine("name refused: " + Escaped(name) + ": it holds a control character");
                continue;
            }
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

namespace {

constexpr int kWriteAttempts = 50;
constexpr std::chrono::milliseconds kEndWait{5000};
constexpr int kTypeCloseBrowsers = 1;

std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtensionOf(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

}  // namespace

void COnTime::OnFileDownloaded(const std::string& path, char* data, int length) {
    try {
        // A Name with a separator never matches: nothing leaves the working
        // directory.
        const std::string name = FileNameOf(path);
        const auto pending = m_mapPendingFiles.find(name);
        if (pending == m_mapPendingFiles.end() || length < 0) {
            return;
        }
        const UpdateFileInfo info = pending->second;
        const auto size = static_cast<std::size_t>(length);
        const std::string extension = ExtensionOf(name);
        const bool program_file = platform::CodeSignature::IsProgramFile(name);

        // Over plain HTTP the signature is a program file's only protection:
        // nothing else happens with bytes that fail it, and the entry stays
        // pending, so the next check downloads the file again.
        if (program_file) {
            const platform::CodeSignature::Status status =
                platform::CodeSignature::FromBuildSettings().Verify(data, size);
            if (status != platform::CodeSignature::Status::kValid) {
                PrintLine("signature refused: " + name + ": " + platform::CodeSignature::Describe(status));
                return;
            }
        }
        if (info.Type == kTypeCloseBrowsers) {
            platform::MessageBoxA(kCloseBrowsersToUpdate, kMessageTitle, platform::MB_OK);
        }
        PrintLine("extension = \"" + extension + "\"");

        // The updater never ends itself: its own new file runs from its next
        // start.
        bool ended = false;
        std::uint32_t ended_id = 0;
        if (extension == ".exe" && !SameProgramName(name, OwnProgramFileName())) {
            ended = KillProcessByName(name, &ended_id);
        }

        const InstalledFileWriter writer(name, program_file);
        for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
            if (writer.Write(data, size)) {
                m_mapPendingFiles.erase(name);
                break;
            }
            platform::MessageBoxA(kCloseBrowsersToContinue, kMessageTitle, platform::MB_OK);
        }

        if (ended) {
            // The end is asynchronous, and a program started while the old
            // one still holds its fixed ports (the main program's 554 and
            // 18181) would end at once: the new start waits, a bounded
            // while, for the old process to be gone.
            WaitForProcessEnd(ended_id, kEndWait);
            StartAgain(name);
        }
        if (m_mapPendingFiles.empty()) {
            CommitManifest();
        }
    } catch (const std::exception&) {
        // What was done stays done; an entry not written stays pending.
    }
}


void COnTime::StartAgain(const std::string& name) const {
    std::string dir;
    if (!platform::GetCurrentDirectory(&dir)) {
        return;
    }
    // Not checked: a program that cannot be started is not reported.
    platform::StartProgram(platform::JoinPath(dir, name));
}

void COnTime::CommitManifest() const {
    // A failed move leaves both manifests as they were; the next check finds
    // the same files pending.
    platform::MoveFileEx(FETCHED_MANIFEST_FILE, LOCAL_MANIFEST_FILE,
                         platform::MOVEFILE_REPLACE_EXISTING | platform::MOVEFILE_COPY_ALLOWED);
}

}  // namespace updater

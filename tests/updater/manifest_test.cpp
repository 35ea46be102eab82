#include "updater/manifest.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace {

using updater::FetchedManifest;
using updater::PendingFiles;
using updater::ReadFetchedManifest;
using updater::ReadLocalManifest;
using updater::UpdateFileMap;
using updater::VersionLess;

std::string Manifest(const std::string& files, const std::string& updater =
                                                   "<Updater><Url>files.kestrovia.test</Url>"
                                                   "<Location>/p2pupdate/ostu</Location></Updater>") {
    return "<?xml version=\"1.0\"?>\n<AutoUpdater>" + updater + "<Files>" + files + "</Files></AutoUpdater>\n";
}

FetchedManifest Fetched(const std::string& text) {
    std::istringstream in(text);
    return ReadFetchedManifest(in);
}

std::map<std::string, std::string> Local(const std::string& text) {
    std::istringstream in(text);
    return ReadLocalManifest(in);
}

std::vector<std::string> Names(const UpdateFileMap& files) {
    std::vector<std::string> names;
    for (const auto& [name, info] : files) {
        names.push_back(name);
    }
    return names;
}

TEST(VersionTest, VersionsCompareAsByteStrings) {
    struct Row {
        const char* a;
        const char* b;
        bool less;
    };
    const Row rows[] = {
        {"1.9", "1.10", false}, {"1.10", "1.9", true},  {"10.0", "9.0", true},   {"1.0", "1.0.1", true},
        {"1.0.1", "1.0", false}, {"1.0", "1.0", false},  {"", "0", true},        {"\x7f", "\x80", true},
        {"\xff", "a", false},    {"1.0", "1.0 ", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(VersionLess(row.a, row.b), row.less) << row.a << " < " << row.b;
    }
}

TEST(ManifestTest, ReadsUpdaterAndEntriesExactlyAsWritten) {
    const FetchedManifest m = Fetched(Manifest(
        "<File Name=\"kestrovia.exe\" Ver=\"1.2\" Type=\"1\"/>"
        "<anything Name=\"a.dat\" Ver=\" 3 \" Type=\" 1 \"/>"
        "<File Name=\"b.dat\" Ver=\"1\" Type=\"1.0\"/>"
        "<File Name=\"c.dat\" Ver=\"1\" Type=\"x\"/>"
        "<File Name=\"a.dat\" Ver=\"4\"/>",
        "<Updater><Url> files.kestrovia.test</Url><Location>/p</Location></Updater>"));
    EXPECT_EQ(m.Url, " files.kestrovia.test") << "texts are not trimmed";
    EXPECT_EQ(m.Location, "/p");
    ASSERT_EQ(Names(m.Files), (std::vector<std::string>{"a.dat", "b.dat", "c.dat", "kestrovia.exe"}));
    EXPECT_EQ(m.Files.at("a.dat").Ver, "4") << "the later entry of a name counts";
    EXPECT_EQ(m.Files.at("a.dat").Type, 0);
    EXPECT_EQ(m.Files.at("b.dat").Type, 0) << "1.0 is not an integer";
    EXPECT_EQ(m.Files.at("c.dat").Type, 0);
    EXPECT_EQ(m.Files.at("kestrovia.exe").Type, 1);
    EXPECT_EQ(Fetched(Manifest("<F Name=\"a\" Ver=\"1\" Type=\" 1 \"/>")).Files.at("a").Type, 1)
        << "blanks around the number are allowed";
}

TEST(ManifestTest, UnusableManifestsAreRefused) {
    const char* fetched_rows[] = {
        "",
        "<AutoUpdater>",
        "<AutoUpdater><Files/></AutoUpdater>",  // no Updater
        "<AutoUpdater><Updater><Url>u</Url></Updater><Files/></AutoUpdater>",  // no Location
        "<AutoUpdater><Updater><Url>u</Url><Location>/l</Location></Updater></AutoUpdater>",  // no Files
    };
    for (const char* text : fetched_rows) {
        EXPECT_THROW(Fetched(text), boost::property_tree::ptree_error) << text;
    }
    const std::string entry_rows[] = {
        Manifest("<File Name=\"a\"/>"),
        Manifest("<File Ver=\"1\"/>"),
        Manifest("<File Name=\"a\" Ver=\"1\"/><!-- a comment is an entry too -->"),
        "<AutoUpdater><Updater><Url>u</Url><Location>/l</Location></Updater>"
        "<Files id=\"x\"><File Name=\"a\" Ver=\"1\"/></Files></AutoUpdater>",
    };
    for (const std::string& text : entry_rows) {
        EXPECT_THROW(Fetched(text), boost::property_tree::ptree_error) << text;
        EXPECT_THROW(Local(text), boost::property_tree::ptree_error) << text;
    }
}

TEST(ManifestTest, LocalManifestNeedsOnlyFilesWithNameAndVer) {
    const auto local = Local("<AutoUpdater><Files><File Name=\"a\" Ver=\"1\" Type=\"junk\"/>"
                             "<File Name=\"a\" Ver=\"2\"/></Files><Files><File Name=\"b\" Ver=\"1\"/></Files>"
                             "</AutoUpdater>");
    EXPECT_EQ(local, (std::map<std::string, std::string>{{"a", "2"}})) << "only the first Files counts";
}

TEST(ManifestTest, PendingAreTheMissingAndTheNewer) {
    const UpdateFileMap fetched = Fetched(Manifest("<F Name=\"same.dat\" Ver=\"1.0\"/>"
                                                   "<F Name=\"older.dat\" Ver=\"1.10\"/>"
                                                   "<F Name=\"newer.dat\" Ver=\"1.0.1\" Type=\"1\"/>"
                                                   "<F Name=\"missing.dat\" Ver=\"0\"/>"))
                                      .Files;
    const auto local = Local(Manifest("<F Name=\"same.dat\" Ver=\"1.0\"/><F Name=\"older.dat\" Ver=\"1.9\"/>"
                                      "<F Name=\"newer.dat\" Ver=\"1.0\"/><F Name=\"only-local.dat\" Ver=\"9\"/>"));
    const UpdateFileMap pending = PendingFiles(fetched, local);
    EXPECT_EQ(Names(pending), (std::vector<std::string>{"missing.dat", "newer.dat"}));
    EXPECT_EQ(pending.at("newer.dat").Ver, "1.0.1");
    EXPECT_EQ(pending.at("newer.dat").Type, 1);
    EXPECT_TRUE(PendingFiles(fetched, {{"same.dat", "9"}, {"older.dat", "9"}, {"newer.dat", "9"}, {"missing.dat", "9"}})
                    .empty());
}

}  // namespace

#include "updater/manifest.h"
#include "updater/xml_element_depth.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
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
using updater::XmlElementDepth;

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

std::string Repeated(const std::string& text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// The reader recurses once per level of nesting, so a deep document would
// end the updater: anything deeper than a manifest could need is refused
// before the reader sees it, like a document that does not parse.
TEST(ManifestTest, NestingDeeperThanSixtyFourLevelsIsRefused) {
    // AutoUpdater and Updater are two levels; elements inside Updater add
    // the rest.
    const auto nested = [](std::size_t levels) {
        return Manifest("<File Name=\"a\" Ver=\"1\"/>", "<Updater><Url>u</Url><Location>/l</Location>" +
                                                              Repeated("<x>", levels - 2) +
                                                              Repeated("</x>", levels - 2) + "</Updater>");
    };
    EXPECT_EQ(Fetched(nested(64)).Files.size(), 1u) << "64 levels are read";
    EXPECT_EQ(Local(nested(64)).size(), 1u);
    for (const std::size_t levels : {std::size_t{65}, std::size_t{100000}}) {
        EXPECT_THROW(Fetched(nested(levels)), boost::property_tree::ptree_error) << levels;
        EXPECT_THROW(Local(nested(levels)), boost::property_tree::ptree_error) << levels;
    }
    // Left open, and hidden from a naive count of tags.
    const std::string open = "<AutoUpdater>" + Repeated("<x a='/>'>", 100000);
    EXPECT_THROW(Fetched(open), boost::property_tree::ptree_error);
    EXPECT_THROW(Local(open), boost::property_tree::ptree_error);
}

// Levels of elements in a tree that the reader made (attributes, comments
// and texts are kept under keys that no element name can have).
std::size_t TreeDepth(const boost::property_tree::ptree& tree) {
    std::size_t deepest = 0;
    for (const auto& [key, child] : tree) {
        if (key != "<xmlattr>" && key != "<xmlcomment>" && key != "<xmltext>") {
            deepest = std::max(deepest, 1 + TreeDepth(child));
        }
    }
    return deepest;
}

// The count follows the reader's rules for where each kind of node ends;
// a count that ends a tag too early would let a deep document through.
// Where the reader takes a document, its tree has as many levels.
TEST(XmlElementDepthTest, CountsLevelsAsTheReaderNestsThem) {
    struct Row {
        std::string document;
        std::size_t depth;
    };
    const Row rows[] = {
        {"", 0},
        {" \r\n\t", 0},
        {"<a/>", 1},
        {"<a></a>", 1},
        {"<a><b/></a>", 2},
        {"<a><b></b><c><d/></c></a><e/>", 3},
        {"\xEF\xBB\xBF<a><b/></a>", 2},
        {"<a><b></b ></a>", 2},
        {"<a><b/><c/><d/><e/></a>", 2},
        // Nothing inside these opens an element.
        {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ELEMENT a (b)> [<x>]]><a/>", 1},
        {"<a><!-- <b><b><b> --></a>", 1},
        {"<a><![CDATA[<b><b>]]></a>", 1},
        {"<a><?pi <b><b> ?></a>", 1},
        {"<a><!x <b></a>", 1},
        {"<a>1 &gt; 0 &amp; &#60; > \"</a>", 1},
        // Quoted values may hold '>' and "/>"; names of elements and
        // attributes may hold quotes.
        {"<a x=\"/>\"><b y='>' z = \"'\" /></a>", 2},
        {"<a\"><b\"><c'/></b\"></a\">", 3},
        {"<a><b x'y=\"1\" z\"='2'><c/></b></a>", 3},
        // Left open: every level counts.
        {"<a><b><c>", 3},
        {"<a><b><c/>", 3},
        // The reader stops at the first NUL and at an error.
        {std::string("<a>\0<b><c>", 10), 1},
        {"<a><b x=1><c><d>", 1},
        {"<a><b x=\"1><c><d>", 1},
        {"<a><!-- <b><c>", 1},
        {"<a/>text<b><c/></b>", 1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(XmlElementDepth(row.document), row.depth) << row.document;
        boost::property_tree::ptree tree;
        std::istringstream in(row.document);
        try {
            boost::property_tree::read_xml(in, tree);
        } catch (const boost::property_tree::xml_parser_error&) {
            continue;
        }
        EXPECT_EQ(TreeDepth(tree), row.depth) << "the reader's tree of " << row.document;
    }
}

}  // namespace

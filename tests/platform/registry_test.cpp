#include "platform/registry.h"

#include "platform/text_encoding.h"
#include "support/registry_setup.h"
#include "support/scoped_registry.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace platform;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class RegistryTest : public ::testing::Test {
protected:
    // The folder of a key of HKEY_CURRENT_USER, given with slashes.
    std::string KeyFolder(const std::string& slashed) const { return dir_.File("HKEY_CURRENT_USER/" + slashed); }

    RegistryKey User() const { return HiveKey(Hive::kCurrentUser, dir_.Path()); }

    RegistryKey Open(const std::string& subkey, std::uint32_t access = KEY_READ) const {
        RegistryKey key;
        EXPECT_EQ(OpenKey(User(), subkey, access, &key), ERROR_SUCCESS) << subkey;
        return key;
    }

    // The value put in place as a file, the way an installer or a test does.
    void PlaceDefaultValue(const std::string& bytes) const {
        WriteFile(KeyFolder("Software/kestrovia/@"), bytes);
    }

    testing_support::TempDir dir_;
};

TEST_F(RegistryTest, KeysAreFoldersValuesFilesAndTheDefaultValueIsTheFileAt) {
    RegistryKey key;
    ASSERT_EQ(CreateKey(User(), "Software\\kestrovia", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(key, "", "/srv/k\xC3\xA9"), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(key, "Version", "3"), ERROR_SUCCESS);

    EXPECT_TRUE(fs::is_directory(KeyFolder("Software/kestrovia")));
    EXPECT_EQ(ReadFile(KeyFolder("Software/kestrovia/@")), "/srv/k\xC3\xA9");
    EXPECT_EQ(ReadFile(KeyFolder("Software/kestrovia/Version")), "3");
    // Nothing but the two values: the write leaves no temporary file behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(KeyFolder("Software/kestrovia"))) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"@", "Version"}));
}

TEST_F(RegistryTest, OpenReportsMissingKeysAndKeepsWhatItOpened) {
    RegistryKey key;
    // No hive folder at all yet.
    EXPECT_EQ(OpenKey(User(), "Software\\kestrovia", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    fs::create_directories(KeyFolder("Software"));
    EXPECT_EQ(OpenKey(User(), "Software\\kestrovia", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // A file in the key's place is a value, not a key.
    WriteFile(KeyFolder("Software/kestrovia"), "x");
    EXPECT_EQ(OpenKey(User(), "Software\\kestrovia", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenKey(User(), "Software\\kestrovia\\deeper", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(key.IsOpen());

    fs::remove(KeyFolder("Software/kestrovia"));
    fs::create_symlink(dir_.File("nowhere"), KeyFolder("Software/kestrovia"));
    EXPECT_EQ(OpenKey(User(), "Software\\kestrovia", KEY_READ, &key), ERROR_ACCESS_DENIED);

    fs::remove(KeyFolder("Software/kestrovia"));
    fs::create_directories(KeyFolder("Software/kestrovia"));
    ASSERT_EQ(OpenKey(User(), "Software\\kestrovia", KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_TRUE(key.IsOpen());
    EXPECT_EQ(key.Access(), KEY_READ);
    RegistryKey again;
    EXPECT_EQ(OpenKey(key, "", KEY_READ, &again), ERROR_SUCCESS);
    EXPECT_EQ(again.Folder(), key.Folder());

    EXPECT_EQ(CloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(CloseKey(key), ERROR_INVALID_HANDLE);
    std::uint32_t size = 0;
    EXPECT_EQ(QueryValueWide(key, "", nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(OpenKey(key, "x", KEY_READ, &again), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, NamesThatCannotBeFileNamesAreRefusedAndNothingOutsideTheRootIsTouched) {
    fs::create_directories(KeyFolder("Software/kestrovia"));
    WriteFile(dir_.File("outside"), "secret");
    const std::string bad_keys[] = {
        "\\Software", "Software\\", "Software\\\\kestrovia", ".", "..", "Software\\..\\..",
        "..\\..\\outside", "a/b", "../outside", "@", "Software\\@", std::string("a\0b", 3),
    };
    for (const std::string& subkey : bad_keys) {
        RegistryKey key;
        EXPECT_EQ(OpenKey(User(), subkey, KEY_READ, &key), ERROR_BAD_PATHNAME) << subkey;
        EXPECT_EQ(CreateKey(User(), subkey, KEY_ALL_ACCESS, &key), ERROR_BAD_PATHNAME) << subkey;
        EXPECT_EQ(DeleteKey(User(), subkey), ERROR_BAD_PATHNAME) << subkey;
        EXPECT_EQ(DeleteTree(User(), subkey), ERROR_BAD_PATHNAME) << subkey;
    }
    const RegistryKey key = Open("Software\\kestrovia", KEY_ALL_ACCESS);
    const std::string bad_values[] = {"@", ".", "..", "../../../outside", "a/b", std::string("x\0", 2)};
    for (const std::string& name : bad_values) {
        std::uint32_t size = 0;
        EXPECT_EQ(QueryValueWide(key, name, nullptr, &size), ERROR_BAD_PATHNAME) << name;
        EXPECT_EQ(QueryValueNarrow(key, name, nullptr, &size), ERROR_BAD_PATHNAME) << name;
        EXPECT_EQ(SetValue(key, name, "x"), ERROR_BAD_PATHNAME) << name;
        EXPECT_EQ(DeleteValue(key, name), ERROR_BAD_PATHNAME) << name;
    }
    EXPECT_EQ(DeleteKey(User(), ""), ERROR_BAD_PATHNAME);
    EXPECT_EQ(DeleteTree(User(), ""), ERROR_BAD_PATHNAME);
    EXPECT_EQ(ReadFile(dir_.File("outside")), "secret");
    EXPECT_TRUE(fs::is_directory(KeyFolder("Software/kestrovia")));
    // Only what was there before: no stray folders from refused creations.
    std::size_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(dir_.Path()); it != fs::recursive_directory_iterator(); ++it) {
        ++entries;
    }
    EXPECT_EQ(entries, 4u);  // outside, HKEY_CURRENT_USER, Software, kestrovia
    // A backslash inside a value name is an ordinary character here.
    EXPECT_EQ(SetValue(key, "a\\b", "x"), ERROR_SUCCESS);
    EXPECT_EQ(ReadFile(KeyFolder("Software/kestrovia/a\\b")), "x");
}

TEST_F(RegistryTest, WideQueryFollowsTheBufferProtocol) {
    // "/k" U+00E9 U+1F600: four code units after conversion, one of them a pair.
    PlaceDefaultValue("/k\xC3\xA9\xF0\x9F\x98\x80");
    const std::vector<std::uint8_t> expected = EncodeUtf16Le(u"/k\u00E9\U0001F600");
    ASSERT_EQ(expected.size(), 10u);
    const RegistryKey key = Open("Software\\kestrovia");

    std::uint32_t size = 0;
    EXPECT_EQ(QueryValueWide(key, "", nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 10u);

    std::vector<std::uint8_t> buffer(16, 0xAA);
    size = 9;
    EXPECT_EQ(QueryValueWide(key, "", buffer.data(), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u);

    size = static_cast<std::uint32_t>(buffer.size());
    ASSERT_EQ(QueryValueWide(key, "", buffer.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 10), expected);
    // No terminator added: the bytes after the value are the caller's.
    EXPECT_EQ(buffer[10], 0xAA);
    EXPECT_EQ(buffer[11], 0xAA);

    EXPECT_EQ(QueryValueWide(key, "", buffer.data(), nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(QueryValueWide(key, "", nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(QueryValueWide(key, "Missing", nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ValuesAtTheEdgeOfAStartUpBuffer) {
    const RegistryKey key = [&] {
        RegistryKey k;
        EXPECT_EQ(CreateKey(User(), "Software\\kestrovia", KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
        return k;
    }();
    std::uint8_t buffer[260];

    // 128 code units fill 256 bytes exactly; nothing past them is written.
    ASSERT_EQ(SetValue(key, "", std::string(128, 'd')), ERROR_SUCCESS);
    std::fill(std::begin(buffer), std::end(buffer), 0xAA);
    std::uint32_t size = 256;
    ASSERT_EQ(QueryValueWide(key, "", buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(DecodeUtf16Le(buffer, size), std::u16string(128, u'd'));
    EXPECT_EQ(buffer[256], 0xAA);

    // One more is too much for that buffer.
    ASSERT_EQ(SetValue(key, "", std::string(129, 'd')), ERROR_SUCCESS);
    size = 256;
    EXPECT_EQ(QueryValueWide(key, "", buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 258u);

    // A NUL comes back only where the value holds one; the narrow read gives
    // the stored bytes.
    ASSERT_EQ(SetValue(key, "", std::string("/a\0b", 4)), ERROR_SUCCESS);
    size = 256;
    ASSERT_EQ(QueryValueWide(key, "", buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(DecodeUtf16Le(buffer, size), std::u16string(u"/a\0b", 4));
    size = 256;
    ASSERT_EQ(QueryValueNarrow(key, "", buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), std::string("/a\0b", 4));

    // An empty value is there and has no bytes.
    ASSERT_EQ(SetValue(key, "", ""), ERROR_SUCCESS);
    size = 256;
    EXPECT_EQ(QueryValueWide(key, "", buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
}

TEST_F(RegistryTest, NarrowQueryGivesTheStoredBytesEvenWhenTheyAreNotUtf8) {
    PlaceDefaultValue("d:\\\xB0\xA1");  // not UTF-8
    const RegistryKey key = Open("Software\\kestrovia");
    std::uint8_t buffer[8];
    std::uint32_t size = sizeof buffer;
    ASSERT_EQ(QueryValueNarrow(key, "", buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), "d:\\\xB0\xA1");
    size = 4;
    EXPECT_EQ(QueryValueNarrow(key, "", buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);
    size = sizeof buffer;
    EXPECT_EQ(QueryValueWide(key, "", buffer, &size), ERROR_INVALID_DATA);
}

TEST_F(RegistryTest, ValuesThatExistButCannotBeRead) {
    fs::create_directories(KeyFolder("Software/kestrovia"));
    const std::string at = KeyFolder("Software/kestrovia/@");
    struct Case {
        const char* what;
        void (*make)(const std::string& path, const std::string& spare);
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"no value", [](const std::string&, const std::string&) {}, ERROR_FILE_NOT_FOUND},
        {"a folder", [](const std::string& p, const std::string&) { fs::create_directory(p); },
         ERROR_ACCESS_DENIED},
        {"a broken link",
         [](const std::string& p, const std::string& spare) { fs::create_symlink(spare + "/none", p); },
         ERROR_ACCESS_DENIED},
        {"a link to a folder",
         [](const std::string& p, const std::string& spare) { fs::create_directory_symlink(spare, p); },
         ERROR_ACCESS_DENIED},
        // Without a writer a FIFO would block an ordinary open for ever.
        {"a FIFO", [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         ERROR_ACCESS_DENIED},
        {"a link to a file",
         [](const std::string& p, const std::string& spare) {
             WriteFile(spare + "/real", "/via/link");
             fs::create_symlink(spare + "/real", p);
         },
         ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        fs::remove_all(at);
        testing_support::TempDir spare;
        c.make(at, spare.Path());
        const RegistryKey key = Open("Software\\kestrovia");
        std::uint8_t buffer[256];
        std::uint32_t size = sizeof buffer;
        EXPECT_EQ(QueryValueWide(key, "", buffer, &size), c.expected) << c.what;
        size = sizeof buffer;
        EXPECT_EQ(QueryValueNarrow(key, "", buffer, &size), c.expected) << c.what;
        fs::remove_all(at);
    }
}

TEST_F(RegistryTest, HandlesCarryTheirRights) {
    fs::create_directories(KeyFolder("Software/kestrovia"));
    PlaceDefaultValue("/x");
    const RegistryKey read_only = Open("Software\\kestrovia", KEY_READ);
    EXPECT_EQ(SetValue(read_only, "", "/y"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DeleteValue(read_only, ""), ERROR_ACCESS_DENIED);
    RegistryKey sub;
    EXPECT_EQ(CreateKey(read_only, "sub", KEY_READ, &sub), ERROR_ACCESS_DENIED);
    const RegistryKey write_only = Open("Software\\kestrovia", KEY_SET_VALUE);
    std::uint32_t size = 0;
    EXPECT_EQ(QueryValueWide(write_only, "", nullptr, &size), ERROR_ACCESS_DENIED);
    EXPECT_EQ(QueryValueNarrow(write_only, "", nullptr, &size), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(KeyFolder("Software/kestrovia/@")), "/x");
}

TEST_F(RegistryTest, CreateSetAndDeleteAsAControlRegistersAndUnregisters) {
    RegistryKey server;
    ASSERT_EQ(CreateKey(HiveKey(Hive::kClassesRoot, dir_.Path()), "CLSID\\{1}\\InprocServer32", KEY_ALL_ACCESS,
                        &server),
              ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_directory(dir_.File("HKEY_CLASSES_ROOT/CLSID/{1}/InprocServer32")));
    ASSERT_EQ(SetValue(server, "", "/opt/k/kestrovia.ocx"), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(server, "ThreadingModel", "Apartment"), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(server, "ThreadingModel", "Both"), ERROR_SUCCESS);
    std::uint8_t buffer[32];
    std::uint32_t size = sizeof buffer;
    ASSERT_EQ(QueryValueNarrow(server, "ThreadingModel", buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), "Both");
    // Creating an existing key opens it.
    RegistryKey same;
    EXPECT_EQ(CreateKey(HiveKey(Hive::kClassesRoot, dir_.Path()), "CLSID\\{1}\\InprocServer32", KEY_READ, &same),
              ERROR_SUCCESS);
    EXPECT_EQ(same.Folder(), server.Folder());

    EXPECT_EQ(DeleteValue(server, "ThreadingModel"), ERROR_SUCCESS);
    EXPECT_EQ(DeleteValue(server, "ThreadingModel"), ERROR_FILE_NOT_FOUND);
    size = sizeof buffer;
    EXPECT_EQ(QueryValueNarrow(server, "ThreadingModel", buffer, &size), ERROR_FILE_NOT_FOUND);

    RegistryKey clsid;
    ASSERT_EQ(OpenKey(HiveKey(Hive::kClassesRoot, dir_.Path()), "CLSID", KEY_ALL_ACCESS, &clsid), ERROR_SUCCESS);
    EXPECT_EQ(DeleteKey(clsid, "{1}"), ERROR_ACCESS_DENIED);  // it has a subkey
    EXPECT_EQ(DeleteKey(clsid, "{1}\\InprocServer32"), ERROR_SUCCESS);  // values go with it
    EXPECT_EQ(DeleteKey(clsid, "{1}\\InprocServer32"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DeleteKey(clsid, "{1}"), ERROR_SUCCESS);

    ASSERT_EQ(CreateKey(clsid, "{2}\\ProgID", KEY_ALL_ACCESS, &server), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(server, "", "KESTROVIA.kestroviaCtrl.1"), ERROR_SUCCESS);
    EXPECT_EQ(DeleteTree(clsid, "{2}"), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(dir_.File("HKEY_CLASSES_ROOT/CLSID/{2}")));
    EXPECT_EQ(DeleteTree(clsid, "{2}"), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(fs::is_directory(dir_.File("HKEY_CLASSES_ROOT/CLSID")));
}

TEST_F(RegistryTest, QueryInfoKeyCountsSubkeysAndValues) {
    RegistryKey key;
    ASSERT_EQ(CreateKey(HiveKey(Hive::kClassesRoot, dir_.Path()), "TypeLib\\{1}", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    std::uint32_t subkeys = 9;
    std::uint32_t values = 9;
    ASSERT_EQ(QueryInfoKey(key, &subkeys, &values), ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 0u);
    EXPECT_EQ(values, 0u);

    RegistryKey version;
    ASSERT_EQ(CreateKey(key, "1.0", KEY_ALL_ACCESS, &version), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(key, "", "default"), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(key, "named", "value"), ERROR_SUCCESS);
    WriteFile(dir_.File("HKEY_CLASSES_ROOT/TypeLib/{1}/.kestrovia-tmp-left-by-a-crash"), "x");
    ASSERT_EQ(QueryInfoKey(key, &subkeys, &values), ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 1u);
    EXPECT_EQ(values, 2u);

    RegistryKey write_only;
    ASSERT_EQ(OpenKey(HiveKey(Hive::kClassesRoot, dir_.Path()), "TypeLib\\{1}", KEY_SET_VALUE, &write_only),
              ERROR_SUCCESS);
    EXPECT_EQ(QueryInfoKey(write_only, &subkeys, &values), ERROR_ACCESS_DENIED);
    CloseKey(key);
    EXPECT_EQ(QueryInfoKey(key, &subkeys, &values), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, DeletingATreeRemovesLinksNotWhatTheyPointTo) {
    testing_support::TempDir elsewhere;
    WriteFile(elsewhere.File("keep/me"), "data");
    fs::create_directories(KeyFolder("Software/doomed"));
    fs::create_directory_symlink(elsewhere.File("keep"), KeyFolder("Software/doomed/linked"));
    const RegistryKey software = Open("Software", KEY_ALL_ACCESS);
    EXPECT_EQ(DeleteTree(software, "doomed"), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(KeyFolder("Software/doomed")));
    EXPECT_EQ(ReadFile(elsewhere.File("keep/me")), "data");
}

TEST_F(RegistryTest, AKeyAndAValueOfOneNameCannotBothExist) {
    RegistryKey key;
    ASSERT_EQ(CreateKey(User(), "Software\\kestrovia\\Sub", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    const RegistryKey parent = Open("Software\\kestrovia", KEY_ALL_ACCESS);
    EXPECT_EQ(SetValue(parent, "Sub", "x"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DeleteValue(parent, "Sub"), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::is_directory(KeyFolder("Software/kestrovia/Sub")));

    ASSERT_EQ(SetValue(parent, "Flat", "x"), ERROR_SUCCESS);
    EXPECT_EQ(CreateKey(parent, "Flat\\Deeper", KEY_ALL_ACCESS, &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(KeyFolder("Software/kestrovia/Flat")), "x");
}

class RegistryRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"KESTROVIA_REGISTRY", "XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RegistryRootTest, EnvironmentChoosesTheRoot) {
    setenv("HOME", "/home/viewer", 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("KESTROVIA_REGISTRY");
    EXPECT_EQ(RegistryRoot(), "/home/viewer/.local/share/kestrovia/registry");
    setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(RegistryRoot(), "/home/viewer/.local/share/kestrovia/registry");
    setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(RegistryRoot(), "/data/kestrovia/registry");
    setenv("KESTROVIA_REGISTRY", "", 1);
    EXPECT_EQ(RegistryRoot(), "/data/kestrovia/registry");
    setenv("KESTROVIA_REGISTRY", "/tmp/reg", 1);
    EXPECT_EQ(RegistryRoot(), "/tmp/reg");
    EXPECT_EQ(HiveKey(Hive::kLocalMachine).Folder(), "/tmp/reg/HKEY_LOCAL_MACHINE");
}

TEST_F(RegistryRootTest, TheDefaultRootReadsWhatATestPrepared) {
    testing_support::ScopedRegistry registry;
    testing_support::WriteInstallDirectory(registry.Root(), "/opt/kestrovia");
    RegistryKey key;
    ASSERT_EQ(OpenKey(HiveKey(Hive::kCurrentUser), "Software\\kestrovia", KEY_READ, &key), ERROR_SUCCESS);
    std::uint8_t buffer[256];
    std::uint32_t size = sizeof buffer;
    ASSERT_EQ(QueryValueWide(key, "", buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(DecodeUtf16Le(buffer, size), u"/opt/kestrovia");
}

}  // namespace

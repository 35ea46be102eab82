// Registration of the real kestrovia.ocx under HKEY_CLASSES_ROOT, read back
// from the registry's folder tree.

#include "control/loaded_module.h"
#include "platform/com/com_types.h"
#include "platform/registry.h"
#include "support/registry_setup.h"
#include "support/registry_tree.h"
#include "support/scoped_registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <string>

namespace {

using Tree = std::map<std::string, std::string>;
using testing_support::RegistryTree;
using testing_support::Subtree;

constexpr char kRoot[] = "HKEY_CLASSES_ROOT/";
constexpr char kControlKey[] = "HKEY_CLASSES_ROOT/CLSID/{16C321B3-14D1-4A71-BD9D-2EF3C7040753}/";
constexpr char kPageKey[] = "HKEY_CLASSES_ROOT/CLSID/{A544E75C-FF15-49AE-AF62-7C577C6F6F2D}/";
constexpr char kProgIdKey[] = "HKEY_CLASSES_ROOT/KESTROVIA.kestroviaCtrl.1/";
constexpr char kLibraryKey[] = "HKEY_CLASSES_ROOT/TypeLib/{D34E4AE1-5D8C-44BB-B829-81041B3A98B4}/";
constexpr char kDispatchKey[] = "HKEY_CLASSES_ROOT/Interface/{A3DFDD48-A9FF-49AF-9C20-C094DFB62D6D}/";
constexpr char kEventsKey[] = "HKEY_CLASSES_ROOT/Interface/{D6B469EF-319B-49D6-B690-09F51DCB899D}/";

// What one registration writes, key by key and value by value.
Tree ExpectedRegistration() {
    const std::string path = KESTROVIA_OCX;
    const std::string c = kControlKey;
    const std::string p = kPageKey;
    const std::string l = std::string(kLibraryKey) + "1.0/";
    Tree tree = {
        {c, ""},
        {c + "@", "kestrovia 控件"},
        {c + "InprocServer32/", ""},
        {c + "InprocServer32/@", path},
        {c + "InprocServer32/ThreadingModel", "Apartment"},
        {c + "ProgID/", ""},
        {c + "ProgID/@", "KESTROVIA.kestroviaCtrl.1"},
        {c + "Control/", ""},
        {c + "ToolboxBitmap32/", ""},
        {c + "ToolboxBitmap32/@", path + ", 1"},
        {c + "MiscStatus/", ""},
        {c + "MiscStatus/@", "0"},
        {c + "MiscStatus/1/", ""},
        {c + "MiscStatus/1/@", "131473"},  // 0x20191
        {c + "TypeLib/", ""},
        {c + "TypeLib/@", "{D34E4AE1-5D8C-44BB-B829-81041B3A98B4}"},
        {c + "Version/", ""},
        {c + "Version/@", "1.0"},
        {kProgIdKey, ""},
        {std::string(kProgIdKey) + "@", "kestrovia 控件"},
        {std::string(kProgIdKey) + "CLSID/", ""},
        {std::string(kProgIdKey) + "CLSID/@", "{16C321B3-14D1-4A71-BD9D-2EF3C7040753}"},
        {p, ""},
        {p + "@", "kestrovia 属性页"},
        {p + "InprocServer32/", ""},
        {p + "InprocServer32/@", path},
        {p + "InprocServer32/ThreadingModel", "Apartment"},
        {kLibraryKey, ""},
        {l, ""},
        {l + "@", "kestroviaLib"},
        {l + "FLAGS/", ""},
        {l + "FLAGS/@", "0"},
        // and no HELPDIR: the library names no help directory
        {l + "0/", ""},
        {l + "0/linux/", ""},
        {l + "0/linux/@", path},
    };
    for (const auto& [key, name] : {std::pair<std::string, std::string>{kDispatchKey, "_Dkestrovia"},
                                    std::pair<std::string, std::string>{kEventsKey, "_DkestroviaEvents"}}) {
        tree[key] = "";
        tree[key + "@"] = name;
        tree[key + "ProxyStubClsid/"] = "";
        tree[key + "ProxyStubClsid/@"] = "{00020420-0000-0000-C000-000000000046}";
        tree[key + "ProxyStubClsid32/"] = "";
        tree[key + "ProxyStubClsid32/@"] = "{00020420-0000-0000-C000-000000000046}";
        tree[key + "TypeLib/"] = "";
        tree[key + "TypeLib/@"] = "{D34E4AE1-5D8C-44BB-B829-81041B3A98B4}";
        tree[key + "TypeLib/Version"] = "1.0";
    }
    return tree;
}

class ControlRegistrationTest : public ::testing::Test {
protected:
    ControlRegistrationTest() {
        // A machine's classes root always has its three shared keys, and
        // other servers' entries in them that registration must not touch.
        using testing_support::WriteRegistryValue;
        const auto hive = platform::Hive::kClassesRoot;
        WriteRegistryValue(registry_.Root(), hive, "CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32",
                           "", "/opt/other/other.so");
        WriteRegistryValue(registry_.Root(), hive, "TypeLib\\{00000000-1111-2222-3333-555555555555}\\2.0", "",
                           "otherLib");
        WriteRegistryValue(registry_.Root(), hive, "Interface\\{00000000-1111-2222-3333-666666666666}", "",
                           "IOther");
        before_ = RegistryTree(registry_.Root());
    }

    // Everything of ours: the tree without the entries that were there before.
    Tree Ours() const {
        Tree ours;
        for (const auto& [path, value] : RegistryTree(registry_.Root())) {
            const auto old = before_.find(path);
            if (old == before_.end() || old->second != value) {
                ours[path] = value;
            }
        }
        return ours;
    }

    testing_support::ScopedRegistry registry_;
    Tree before_;
    control_test::LoadedModule module_{KESTROVIA_OCX};
};

TEST_F(ControlRegistrationTest, RegisterWritesTheControlThePageAndTheTypeLibrary) {
    ASSERT_EQ(module_.DllRegisterServer(), com::S_OK);
    EXPECT_EQ(Ours(), ExpectedRegistration());
    // The page is registered without a ProgID, and its ProgID nowhere.
    EXPECT_EQ(Subtree(RegistryTree(registry_.Root()), std::string(kRoot) + "KESTROVIA.kestroviaPropPage.1"),
              Tree());
    EXPECT_EQ(Subtree(RegistryTree(registry_.Root()), std::string(kPageKey) + "ProgID"), Tree());
}

TEST_F(ControlRegistrationTest, RegisterUnregisterRegisterEqualsOneRegistration) {
    ASSERT_EQ(module_.DllRegisterServer(), com::S_OK);
    const Tree once = RegistryTree(registry_.Root());
    ASSERT_EQ(module_.DllRegisterServer(), com::S_OK);
    EXPECT_EQ(RegistryTree(registry_.Root()), once) << "registering twice";

    ASSERT_EQ(module_.DllUnregisterServer(), com::S_OK);
    EXPECT_EQ(RegistryTree(registry_.Root()), before_) << "unregistration leaves nothing behind";

    ASSERT_EQ(module_.DllRegisterServer(), com::S_OK);
    EXPECT_EQ(RegistryTree(registry_.Root()), once);
}

TEST_F(ControlRegistrationTest, RegisteringOverAnEarlierRegistrationDropsItsHelpDirectory) {
    // What a build that named the module's folder as help directory left.
    testing_support::WriteRegistryValue(registry_.Root(), platform::Hive::kClassesRoot,
                                        "TypeLib\\{D34E4AE1-5D8C-44BB-B829-81041B3A98B4}\\1.0\\HELPDIR", "",
                                        "/opt/kestrovia");
    ASSERT_EQ(module_.DllRegisterServer(), com::S_OK);
    EXPECT_EQ(Subtree(RegistryTree(registry_.Root()), kLibraryKey), Subtree(ExpectedRegistration(), kLibraryKey));
}

TEST_F(ControlRegistrationTest, UnregisteringWhatIsNotRegisteredFailsAtTheTypeLibraryAndTouchesNothing) {
    EXPECT_EQ(module_.DllUnregisterServer(), com::SELFREG_E_TYPELIB);
    EXPECT_EQ(RegistryTree(registry_.Root()), before_);
}

TEST_F(ControlRegistrationTest, UnregisteringWithAFailingTypeLibraryStepLeavesTheClasses) {
    ASSERT_EQ(module_.DllRegisterServer(), com::S_OK);
    const Tree registered = RegistryTree(registry_.Root());
    // The registered file of the library is no longer this module: it cannot
    // be loaded to learn its interfaces.
    testing_support::WriteRegistryValue(registry_.Root(), platform::Hive::kClassesRoot,
                                        "TypeLib\\{D34E4AE1-5D8C-44BB-B829-81041B3A98B4}\\1.0\\0\\linux", "",
                                        "/nowhere/kestrovia.ocx");
    EXPECT_EQ(module_.DllUnregisterServer(), com::SELFREG_E_TYPELIB);
    const Tree after = RegistryTree(registry_.Root());
    EXPECT_EQ(Subtree(after, kControlKey), Subtree(registered, kControlKey));
    EXPECT_EQ(Subtree(after, kPageKey), Subtree(registered, kPageKey));
    EXPECT_EQ(Subtree(after, kProgIdKey), Subtree(registered, kProgIdKey));
}

TEST_F(ControlRegistrationTest, ReadOnlyTreeFailsAtTheTypeLibraryAndWritesNoClassEntry) {
    // Root ignores permissions, so a read-only bind mount in a mount
    // namespace of this test process's own makes the tree read-only.
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(registry_.Root().c_str(), registry_.Root().c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, registry_.Root().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            GTEST_SKIP() << "no private read-only mount here: " << std::strerror(errno);
        }
    } else {
        ASSERT_EQ(chmod((registry_.Root() + "/HKEY_CLASSES_ROOT").c_str(), 0555), 0);
        ASSERT_EQ(chmod((registry_.Root() + "/HKEY_CLASSES_ROOT/TypeLib").c_str(), 0555), 0);
    }
    EXPECT_EQ(module_.DllRegisterServer(), com::SELFREG_E_TYPELIB);
    EXPECT_EQ(RegistryTree(registry_.Root()), before_);
    if (geteuid() != 0) {
        chmod((registry_.Root() + "/HKEY_CLASSES_ROOT/TypeLib").c_str(), 0755);
        chmod((registry_.Root() + "/HKEY_CLASSES_ROOT").c_str(), 0755);
    }
}

// A value file where registration needs a key makes that key impossible to
// create, as a key that cannot be written does on Windows. (Tests run as
// root, which file permissions do not stop.)
struct Blocked {
    const char* what;
    const char* value;  // a value of HKEY_CLASSES_ROOT or below
    com::HRESULT expected;
};

class ControlRegistrationFailureTest : public ControlRegistrationTest,
                                       public ::testing::WithParamInterface<Blocked> {};

TEST_P(ControlRegistrationFailureTest, FailingStepReturnsItsCodeAndLeavesNoEntryOfItsOwn) {
    const Blocked& blocked = GetParam();
    const std::string subkey = blocked.value;
    const std::size_t slash = subkey.find_last_of('\\');
    testing_support::WriteRegistryValue(registry_.Root(), platform::Hive::kClassesRoot,
                                        slash == std::string::npos ? "" : subkey.substr(0, slash),
                                        subkey.substr(slash == std::string::npos ? 0 : slash + 1), "blocked");
    const Tree blocked_tree = RegistryTree(registry_.Root());

    EXPECT_EQ(module_.DllRegisterServer(), blocked.expected);
    const Tree after = RegistryTree(registry_.Root());
    EXPECT_EQ(Subtree(after, kControlKey), Tree());
    EXPECT_EQ(Subtree(after, kProgIdKey), Tree());
    if (blocked.expected == com::SELFREG_E_TYPELIB) {
        // Nothing else is registered, and what the step wrote is taken back.
        EXPECT_EQ(after, blocked_tree);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ControlRegistrationFailureTest,
    ::testing::Values(Blocked{"library key", "TypeLib\\{D34E4AE1-5D8C-44BB-B829-81041B3A98B4}", com::SELFREG_E_TYPELIB},
                      Blocked{"library version", "TypeLib\\{D34E4AE1-5D8C-44BB-B829-81041B3A98B4}\\1.0",
                              com::SELFREG_E_TYPELIB},
                      Blocked{"dispatch interface", "Interface\\{A3DFDD48-A9FF-49AF-9C20-C094DFB62D6D}",
                              com::SELFREG_E_TYPELIB},
                      Blocked{"events interface", "Interface\\{D6B469EF-319B-49D6-B690-09F51DCB899D}",
                              com::SELFREG_E_TYPELIB},
                      Blocked{"control ProgID", "KESTROVIA.kestroviaCtrl.1", com::SELFREG_E_CLASS},
                      Blocked{"control MiscStatus", "CLSID\\{16C321B3-14D1-4A71-BD9D-2EF3C7040753}\\MiscStatus",
                              com::SELFREG_E_CLASS}),
    [](const ::testing::TestParamInfo<Blocked>& param_info) {
        std::string name;
        for (const char ch : std::string(param_info.param.what)) {
            name += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
        }
        return name;
    });

}  // namespace

// A container's view of the real kestrovia.ocx: loaded with dlopen, classes
// reached only through the exports and the interfaces they hand out.

#include "control/loaded_module.h"
#include "platform/com/class_factory.h"
#include "platform/com/device_context.h"
#include "platform/com/dispatch.h"
#include "platform/com/ole_interfaces.h"
#include "platform/com/type_lib.h"
#include "support/child_process.h"
#include "support/scoped_registry.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace com;

// The identities as the page that embeds the control spells them.
constexpr CLSID kControl = {0x16C321B3, 0x14D1, 0x4A71, {0xBD, 0x9D, 0x2E, 0xF3, 0xC7, 0x04, 0x07, 0x53}};
constexpr CLSID kPage = {0xA544E75C, 0xFF15, 0x49AE, {0xAF, 0x62, 0x7C, 0x57, 0x7C, 0x6F, 0x6F, 0x2D}};
constexpr IID kDispatch = {0xA3DFDD48, 0xA9FF, 0x49AF, {0x9C, 0x20, 0xC0, 0x94, 0xDF, 0xB6, 0x2D, 0x6D}};
constexpr IID kEvents = {0xD6B469EF, 0x319B, 0x49D6, {0xB6, 0x90, 0x09, 0xF5, 0x1D, 0xCB, 0x89, 0x9D}};
constexpr GUID kLibrary = {0xD34E4AE1, 0x5D8C, 0x44BB, {0xB8, 0x29, 0x81, 0x04, 0x1B, 0x3A, 0x98, 0xB4}};

// Releases an interface pointer when the test leaves the scope.
struct Releaser {
    void operator()(IUnknown* unknown) const { unknown->Release(); }
};
template <typename I>
using Ref = std::unique_ptr<I, Releaser>;

class ControlModuleTest : public ::testing::Test {
protected:
    // The registry first: loading runs the launcher, which finds no
    // installation key in an empty registry and starts nothing.
    testing_support::ScopedRegistry registry_;
    control_test::LoadedModule module_{KESTROVIA_OCX};

    Ref<IClassFactory> Factory(const CLSID& clsid) {
        void* object = nullptr;
        EXPECT_EQ(module_.DllGetClassObject(clsid, IID_IClassFactory, &object), S_OK);
        return Ref<IClassFactory>(static_cast<IClassFactory*>(object));
    }

    template <typename I>
    Ref<I> Create(const CLSID& clsid, const IID& iid) {
        void* object = nullptr;
        EXPECT_EQ(Factory(clsid)->CreateInstance(nullptr, iid, &object), S_OK);
        return Ref<I>(static_cast<I*>(object));
    }

    template <typename I>
    Ref<I> Query(IUnknown* from, const IID& iid) {
        void* object = nullptr;
        EXPECT_EQ(from->QueryInterface(iid, &object), S_OK);
        return Ref<I>(static_cast<I*>(object));
    }
};

TEST_F(ControlModuleTest, FileIsASharedObjectOfThatNameExportingTheFourEntryPoints) {
    const std::string path = KESTROVIA_OCX;
    EXPECT_EQ(path.substr(path.find_last_of('/') + 1), "kestrovia.ocx");
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr header{};
    file.read(reinterpret_cast<char*>(&header), sizeof header);
    ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
    EXPECT_EQ(header.e_type, ET_DYN);

    // The defined dynamic symbols are the four exports and nothing else.
    struct Closer {
        void operator()(FILE* f) const { pclose(f); }
    };
    std::unique_ptr<FILE, Closer> nm(popen(("nm -D --defined-only " + path).c_str(), "r"));
    ASSERT_NE(nm, nullptr);
    std::set<std::string> defined;
    char line[512];
    while (std::fgets(line, sizeof line, nm.get()) != nullptr) {
        char type = 0;
        char name[400];
        if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && (type == 'T' || type == 'D' || type == 'B')) {
            defined.insert(name);
        }
    }
    EXPECT_EQ(defined, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                              "DllUnregisterServer"}));
}

TEST_F(ControlModuleTest, AScriptFindsNoMethodsPropertiesOrEvents) {
    ASSERT_EQ(module_.DllRegisterServer(), S_OK);  // the type information comes from the registered library
    Ref<IDispatch> control = Create<IDispatch>(kControl, IID_IDispatch);
    ASSERT_NE(control, nullptr);

    UINT count = 0;
    ASSERT_EQ(control->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* raw = nullptr;
    EXPECT_EQ(control->GetTypeInfo(1, LOCALE_NEUTRAL, &raw), DISP_E_BADINDEX);
    ASSERT_EQ(control->GetTypeInfo(0, 0x0804, &raw), S_OK);
    Ref<ITypeInfo> info(raw);
    TYPEATTR attr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.guid, kDispatch);
    EXPECT_EQ(attr.typekind, TKIND_DISPATCH);
    EXPECT_EQ(attr.cFuncs, 0);
    EXPECT_EQ(attr.cVars, 0);
    FUNCDESC function;
    EXPECT_EQ(info->GetFuncDesc(0, &function), TYPE_E_ELEMENTNOTFOUND);
    std::string name;
    EXPECT_EQ(info->GetVarDesc(0, &name), TYPE_E_ELEMENTNOTFOUND);
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name), S_OK);
    EXPECT_EQ(name, "_Dkestrovia");

    for (const char* member : {"Play", "AboutBox", "Refresh", "Version", "_Version", ""}) {
        DISPID id = 7;
        EXPECT_EQ(control->GetIDsOfNames(IID_NULL, &member, 1, LOCALE_NEUTRAL, &id), DISP_E_UNKNOWNNAME) << member;
        EXPECT_EQ(id, DISPID_UNKNOWN) << member;
        EXPECT_EQ(info->GetIDsOfNames(&member, 1, &id), DISP_E_UNKNOWNNAME) << member;
    }
    const DISPPARAMS none;
    for (DISPID id : {0, 1, -552 /* AboutBox */, -4}) {
        EXPECT_EQ(control->Invoke(id, IID_NULL, LOCALE_NEUTRAL, DISPATCH_METHOD, &none), DISP_E_MEMBERNOTFOUND);
    }

    // The events: the coclass's default source interface has no members.
    Ref<IProvideClassInfo> class_info = Query<IProvideClassInfo>(control.get(), IID_IProvideClassInfo);
    ASSERT_EQ(class_info->GetClassInfo(&raw), S_OK);
    Ref<ITypeInfo> coclass(raw);
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.guid, kControl);
    EXPECT_EQ(attr.typekind, TKIND_COCLASS);
    ASSERT_EQ(attr.cImplTypes, 2);
    std::map<int, GUID> by_flags;
    for (UINT i = 0; i < attr.cImplTypes; ++i) {
        int flags = 0;
        HREFTYPE ref = 0;
        ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
        ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &ref), S_OK);
        ASSERT_EQ(coclass->GetRefTypeInfo(ref, &raw), S_OK);
        Ref<ITypeInfo> implemented(raw);
        TYPEATTR implemented_attr;
        ASSERT_EQ(implemented->GetTypeAttr(&implemented_attr), S_OK);
        EXPECT_EQ(implemented_attr.cFuncs, 0);
        by_flags[flags] = implemented_attr.guid;
    }
    EXPECT_EQ(by_flags.at(IMPLTYPEFLAG_FDEFAULT), kDispatch);
    EXPECT_EQ(by_flags.at(IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE), kEvents);

    ITypeLib* lib_raw = nullptr;
    UINT index = 99;
    ASSERT_EQ(coclass->GetContainingTypeLib(&lib_raw, &index), S_OK);
    Ref<ITypeLib> lib(lib_raw);
    TLIBATTR lib_attr;
    ASSERT_EQ(lib->GetLibAttr(&lib_attr), S_OK);
    EXPECT_EQ(lib_attr.guid, kLibrary);
    EXPECT_EQ(lib_attr.wMajorVerNum, 1);
    EXPECT_EQ(lib_attr.wMinorVerNum, 0);
    EXPECT_EQ(lib->GetTypeInfoCount(), 3u);
    ASSERT_EQ(lib->GetDocumentation(-1, &name), S_OK);
    EXPECT_EQ(name, "kestroviaLib");
}

TEST_F(ControlModuleTest, WithoutARegisteredTypeLibraryThereIsNoTypeInformation) {
    Ref<IDispatch> control = Create<IDispatch>(kControl, IID_IDispatch);
    ITypeInfo* info = nullptr;
    EXPECT_EQ(control->GetTypeInfo(0, LOCALE_NEUTRAL, &info), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(info, nullptr);
    const char* member = "Play";
    DISPID id = 0;
    EXPECT_EQ(control->GetIDsOfNames(IID_NULL, &member, 1, LOCALE_NEUTRAL, &id), DISP_E_UNKNOWNNAME);
}

TEST_F(ControlModuleTest, ControlAnswersForItsDispatchInterfaceIdAndRefusesOthers) {
    Ref<IUnknown> control = Create<IUnknown>(kControl, IID_IUnknown);
    Ref<IDispatch> by_own_id = Query<IDispatch>(control.get(), kDispatch);
    EXPECT_NE(by_own_id, nullptr);
    void* object = &object;
    EXPECT_EQ(control->QueryInterface(IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(control->QueryInterface(kEvents, &object), E_NOINTERFACE);
}

TEST_F(ControlModuleTest, ClassObjectsAnswerOnlyForTheirClasses) {
    void* object = &object;
    EXPECT_EQ(module_.DllGetClassObject(kLibrary, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(module_.DllGetClassObject(kControl, IID_IDispatch, &object), E_NOINTERFACE);

    Ref<IClassFactory> factory = Factory(kControl);
    IUnknown* outer = factory.get();
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(module_.DllCanUnloadNow(), S_OK);  // the refused instance did not outlive the call
}

TEST_F(ControlModuleTest, PropertyPageHasItsCaptionAndDialogAndNoDispatch) {
    Ref<IPropertyPage> page = Create<IPropertyPage>(kPage, IID_IPropertyPage);
    ASSERT_NE(page, nullptr);
    PROPPAGEINFO info;
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(info.title, "常规");
    EXPECT_EQ(info.cx, 250);
    EXPECT_EQ(info.cy, 62);
    ASSERT_NE(info.dialog, nullptr);
    EXPECT_EQ(info.dialog->id, 200u);
    EXPECT_TRUE(info.dialog->child);
    EXPECT_STREQ(info.dialog->font, "MS Shell Dlg");
    EXPECT_EQ(info.dialog->point_size, 9);
    ASSERT_EQ(info.dialog->text_count, 1u);
    EXPECT_STREQ(info.dialog->texts[0].text, "TODO: 将用于操作 kestrovia 控件 的属性的控件放置在此对话框上。");
    EXPECT_EQ(page->Apply(), S_OK);

    void* object = &object;
    EXPECT_EQ(page->QueryInterface(IID_IDispatch, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

// The container's site: shows the frame by asking the control for its pages.
class RecordingSite : public IOleControlSite {
public:
    explicit RecordingSite(IUnknown* control) : control_(control) {}
    HRESULT QueryInterface(const IID& iid, void** object) override {
        *object = iid == IID_IUnknown || iid == IID_IOleControlSite ? this : nullptr;
        return *object != nullptr ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT ShowPropertyFrame() override {
        ++frames;
        void* object = nullptr;
        if (control_->QueryInterface(IID_ISpecifyPropertyPages, &object) != S_OK) {
            return E_FAIL;
        }
        auto* specify = static_cast<ISpecifyPropertyPages*>(object);
        CAUUID pages;
        const HRESULT hr = specify->GetPages(&pages);
        for (ULONG i = 0; i < pages.cElems; ++i) {
            page_ids.push_back(pages.pElems[i]);
        }
        specify->Release();
        return hr;
    }

    int frames = 0;
    std::vector<GUID> page_ids;

private:
    IUnknown* control_;
};

TEST_F(ControlModuleTest, ControlNamesItsTypeAndMiscStatus) {
    Ref<IOleObject> control = Create<IOleObject>(kControl, IID_IOleObject);
    std::string name;
    ASSERT_EQ(control->GetUserType(USERCLASSTYPE_FULL, &name), S_OK);
    EXPECT_EQ(name, "kestrovia 控件");
    DWORD status = 0;
    ASSERT_EQ(control->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, 0x20191u);
}

TEST_F(ControlModuleTest, PropertiesVerbShowsTheOnePage) {
    Ref<IOleObject> control = Create<IOleObject>(kControl, IID_IOleObject);
    RecordingSite site(control.get());
    EXPECT_EQ(control->DoVerb(OLEIVERB_PRIMARY, &site), E_NOTIMPL);
    EXPECT_EQ(site.frames, 0);
    ASSERT_EQ(control->DoVerb(OLEIVERB_PROPERTIES, &site), S_OK);
    EXPECT_EQ(site.frames, 1);
    ASSERT_EQ(site.page_ids.size(), 1u);
    EXPECT_EQ(site.page_ids[0], kPage);
    EXPECT_EQ(control->DoVerb(OLEIVERB_PROPERTIES, nullptr), E_NOTIMPL);
}

// A property bag over a map, as a container persists a control in a page.
class MapBag : public IPropertyBag {
public:
    HRESULT QueryInterface(const IID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Read(const char* name, ULONG* value) override {
        const auto found = values.find(name);
        if (found == values.end()) {
            return E_INVALIDARG;
        }
        *value = found->second;
        return S_OK;
    }
    HRESULT Write(const char* name, ULONG value) override {
        values[name] = value;
        return S_OK;
    }
    std::map<std::string, ULONG> values;
};

TEST_F(ControlModuleTest, VersionIsThePersistedStateAndAnOlderOneIsConverted) {
    struct Case {
        const char* what;
        std::map<std::string, ULONG> stored;
    };
    const Case cases[] = {
        {"new control", {}},
        {"same version", {{"_Version", 0x10000}}},
        {"older version", {{"_Version", 0x00005}}},
        {"version 0.1", {{"_Version", 0x00001}}},
    };
    for (const Case& c : cases) {
        Ref<IPersistPropertyBag> control = Create<IPersistPropertyBag>(kControl, IID_IPersistPropertyBag);
        MapBag in;
        in.values = c.stored;
        ASSERT_EQ(c.stored.empty() ? control->InitNew() : control->Load(&in), S_OK) << c.what;
        MapBag out;
        ASSERT_EQ(control->Save(&out, TRUE, TRUE), S_OK) << c.what;
        EXPECT_EQ(out.values, (std::map<std::string, ULONG>{{"_Version", 0x10000}})) << c.what;
    }
}

TEST_F(ControlModuleTest, ModuleCanUnloadOnlyWhenNoObjectOrLockIsLeft) {
    EXPECT_EQ(module_.DllCanUnloadNow(), S_OK);
    Ref<IClassFactory> factory = Factory(kControl);
    EXPECT_EQ(module_.DllCanUnloadNow(), S_OK);  // a class object alone does not hold the module

    Ref<IDispatch> control = Create<IDispatch>(kControl, IID_IDispatch);
    EXPECT_EQ(module_.DllCanUnloadNow(), S_FALSE);
    IDispatch* second = control.get();
    second->AddRef();
    Ref<IPropertyPage> page = Create<IPropertyPage>(kPage, IID_IPropertyPage);
    control.reset();
    EXPECT_EQ(module_.DllCanUnloadNow(), S_FALSE);  // one reference of the control and the page left
    second->Release();
    EXPECT_EQ(module_.DllCanUnloadNow(), S_FALSE);
    page.reset();
    EXPECT_EQ(module_.DllCanUnloadNow(), S_OK);

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(module_.DllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(module_.DllCanUnloadNow(), S_OK);
}

TEST_F(ControlModuleTest, ContainerDrawsTheControlIntoItsDeviceContext) {
    Ref<IViewObject> view = Create<IViewObject>(kControl, IID_IViewObject);
    CDC dc(100, 50);
    const CRect bounds{0, 0, 100, 50};
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, &dc, &bounds), S_OK);
    EXPECT_EQ(dc.GetPixel(0, 0), RGB(255, 255, 255));
    EXPECT_EQ(dc.GetPixel(50, 0), RGB(0, 0, 0));
    EXPECT_EQ(dc.GetPixel(50, 25), RGB(255, 255, 255));

    CDC untouched(100, 50);
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, nullptr, &bounds), S_OK);  // no device context: no drawing
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, &untouched, nullptr), E_INVALIDARG);
    EXPECT_EQ(untouched.GetPixel(0, 0), RGB(0, 0, 0));
}

// Type information lives in the module here, so whatever piece of it a
// container keeps must keep the module loaded, and letting the last piece go
// must let the module unload. The container runs as a process of its own:
// unloaded too early, it dies in its last Release.
TEST(ControlUnloadTest, TypeInformationAContainerKeepsHoldsTheModuleUntilReleased) {
    testing_support::ScopedRegistry registry;
    testing_support::TempDir work;
    for (const char* hold : {"type-info", "class-info", "containing-library"}) {
        const std::string output = work.File(std::string(hold) + ".out");
        testing_support::ChildProcess container({UNLOAD_CONTAINER, KESTROVIA_OCX, hold}, {}, output);
        const auto code = container.WaitExit(std::chrono::seconds(60));
        const std::string printed = testing_support::ReadFile(output);
        EXPECT_EQ(code, 0) << hold;
        // Its standard error too: a sanitizer's report shows here.
        EXPECT_EQ(printed, "held: S_FALSE\nreleased: S_OK\nunloaded\n") << hold;
    }
}

// The class registers for the apartment model, so a container may create
// controls on several threads (a window each), and every control of the
// class shares one type library cache. Two threads, each creating a control,
// asking it for its type information and releasing both, round after round,
// while the main thread keeps a control of its own: not one round may find
// the module unloadable while it holds a control, the module may not unload
// while the main thread's control lives, and must once it is gone. Under the
// sanitizers a library freed under another thread's lookup is reported on
// the container's standard error, which the test reads with its output.
TEST(ControlUnloadTest, ControlsOnTwoThreadsShareTheTypeLibraryCacheSafely) {
    testing_support::ScopedRegistry registry;
    testing_support::TempDir work;
    const std::string output = work.File("two-threads.out");
    testing_support::ChildProcess container({UNLOAD_CONTAINER, KESTROVIA_OCX, "two-threads", "20000"}, {}, output);
    const auto code = container.WaitExit(std::chrono::seconds(240));
    const std::string printed = testing_support::ReadFile(output);
    EXPECT_EQ(code, 0) << printed;
    EXPECT_EQ(printed, "held: S_FALSE\nreleased: S_OK\nunloaded\n");
}

}  // namespace

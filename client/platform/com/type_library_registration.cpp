#include "platform/com/type_library_registration.h"

#include "platform/com/classes_root.h"
#include "platform/com/ole_control_module.h"
#include "platform/com/type_library.h"
#include "platform/error_codes.h"

#include <cstdio>
#include <vector>

namespace com {

namespace {

constexpr char kPlatformKey[] = "linux";
constexpr char kTypeLibKey[] = "TypeLib";
constexpr char kInterfaceKey[] = "Interface";

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

std::string VersionText(WORD major, WORD minor) {
    return Hex(major) + "." + Hex(minor);
}

std::string LibraryKey(const GUID& libid) {
    return std::string(kTypeLibKey) + "\\" + GuidToString(libid);
}

std::string VersionKey(const GUID& libid, WORD major, WORD minor) {
    return LibraryKey(libid) + "\\" + VersionText(major, minor);
}

std::string InterfaceKey(const GUID& iid) {
    return std::string(kInterfaceKey) + "\\" + GuidToString(iid);
}

// The dispatch interfaces of a library, which are what it registers.
std::vector<const TypeDescription*> DispatchInterfaces(const TypeLibraryDescription& lib) {
    std::vector<const TypeDescription*> result;
    for (std::size_t i = 0; i < lib.type_count; ++i) {
        if (lib.types[i].kind == TKIND_DISPATCH) {
            result.push_back(&lib.types[i]);
        }
    }
    return result;
}

// Removes what registration writes for the version and the interfaces that
// name the library; false when an entry that is there cannot be removed.
bool RemoveEntries(const TypeLibraryDescription& lib, WORD major, WORD minor) {
    bool ok = true;
    const std::string libid = GuidToString(lib.libid);
    for (const TypeDescription* type : DispatchInterfaces(lib)) {
        const std::string key = InterfaceKey(type->guid);
        std::string owner;
        if (ClassesRootGet(key + "\\TypeLib", "", &owner) == platform::ERROR_SUCCESS && owner != libid) {
            continue;  // registered since by another library: not ours to remove
        }
        ok = ClassesRootDeleteTree(key) == platform::ERROR_SUCCESS && ok;
    }
    ok = ClassesRootDeleteTree(VersionKey(lib.libid, major, minor)) == platform::ERROR_SUCCESS && ok;
    ClassesRootDeleteIfEmpty(LibraryKey(lib.libid));
    return ok;
}

bool WriteEntries(const TypeLibraryDescription& lib, const std::string& full_path, const std::string& help_dir) {
    const std::string version_key = VersionKey(lib.libid, lib.major, lib.minor);
    const std::string libid = GuidToString(lib.libid);
    const std::string proxy = GuidToString(CLSID_PSDispatch);
    const std::string help_key = version_key + "\\HELPDIR";
    if (ClassesRootSet(version_key, "", lib.name) != platform::ERROR_SUCCESS ||
        ClassesRootSet(version_key + "\\FLAGS", "", std::to_string(lib.flags)) != platform::ERROR_SUCCESS ||
        (help_dir.empty() ? ClassesRootDeleteTree(help_key) : ClassesRootSet(help_key, "", help_dir)) !=
            platform::ERROR_SUCCESS ||
        ClassesRootSet(version_key + "\\" + Hex(lib.lcid) + "\\" + kPlatformKey, "", full_path) !=
            platform::ERROR_SUCCESS) {
        return false;
    }
    for (const TypeDescription* type : DispatchInterfaces(lib)) {
        const std::string key = InterfaceKey(type->guid);
        if (ClassesRootSet(key, "", type->name) != platform::ERROR_SUCCESS ||
            ClassesRootSet(key + "\\ProxyStubClsid", "", proxy) != platform::ERROR_SUCCESS ||
            ClassesRootSet(key + "\\ProxyStubClsid32", "", proxy) != platform::ERROR_SUCCESS ||
            ClassesRootSet(key + "\\TypeLib", "", libid) != platform::ERROR_SUCCESS ||
            ClassesRootSet(key + "\\TypeLib", "Version", VersionText(lib.major, lib.minor)) !=
                platform::ERROR_SUCCESS) {
            return false;
        }
    }
    return true;
}

}  // namespace

HRESULT RegisterTypeLib(ITypeLib* lib, const std::string& full_path, const std::string& help_dir) {
    TypeLibrary* library = dynamic_cast<TypeLibrary*>(lib);
    if (library == nullptr || full_path.empty()) {
        return E_INVALIDARG;
    }
    const TypeLibraryDescription& description = library->Description();
    if (!WriteEntries(description, full_path, help_dir)) {
        // A half-registered library would name a file for interfaces that
        // nothing describes: take back whatever got written.
        RemoveEntries(description, description.major, description.minor);
        return TYPE_E_REGISTRYACCESS;
    }
    return S_OK;
}

HRESULT QueryPathOfRegTypeLib(const GUID& libid, WORD major, WORD minor, LCID lcid, std::string* path) {
    const std::string version_key = VersionKey(libid, major, minor);
    for (const LCID locale : {lcid, LOCALE_NEUTRAL}) {
        if (ClassesRootGet(version_key + "\\" + Hex(locale) + "\\" + kPlatformKey, "", path) ==
            platform::ERROR_SUCCESS) {
            return S_OK;
        }
    }
    return TYPE_E_LIBNOTREGISTERED;
}

HRESULT LoadTypeLib(const std::string& path, ITypeLib** lib) {
    if (lib == nullptr) {
        return E_POINTER;
    }
    *lib = nullptr;
    const COleControlModule* app = AfxGetApp();
    if (app == nullptr || app->Resources().type_library == nullptr || path != AfxGetModuleFileName()) {
        return TYPE_E_CANTLOADLIBRARY;
    }
    *lib = TypeLibrary::Create(app->Resources().type_library);
    return S_OK;
}

HRESULT LoadRegTypeLib(const GUID& libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib) {
    if (lib == nullptr) {
        return E_POINTER;
    }
    *lib = nullptr;
    std::string path;
    const HRESULT hr = QueryPathOfRegTypeLib(libid, major, minor, lcid, &path);
    if (FAILED(hr)) {
        return hr;
    }
    return LoadTypeLib(path, lib);
}

HRESULT UnRegisterTypeLib(const GUID& libid, WORD major, WORD minor, LCID lcid, SYSKIND) {
    std::string path;
    if (FAILED(QueryPathOfRegTypeLib(libid, major, minor, lcid, &path))) {
        return TYPE_E_REGISTRYACCESS;
    }
    ITypeLib* lib = nullptr;
    const HRESULT hr = LoadTypeLib(path, &lib);
    if (FAILED(hr)) {
        return hr;
    }
    TypeLibrary* library = static_cast<TypeLibrary*>(lib);
    const bool ok = library->Description().libid == libid && RemoveEntries(library->Description(), major, minor);
    lib->Release();
    return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

BOOL AfxOleRegisterTypeLib(const GUID& libid) {
    const std::string path = AfxGetModuleFileName();
    ITypeLib* lib = nullptr;
    if (FAILED(LoadTypeLib(path, &lib))) {
        return FALSE;
    }
    TLIBATTR attr;
    lib->GetLibAttr(&attr);
    const HRESULT hr = attr.guid == libid ? RegisterTypeLib(lib, path, std::string()) : E_INVALIDARG;
    lib->Release();
    return SUCCEEDED(hr) ? TRUE : FALSE;
}

BOOL AfxOleUnregisterTypeLib(const GUID& libid, WORD major, WORD minor, LCID lcid) {
    return SUCCEEDED(UnRegisterTypeLib(libid, major, minor, lcid, SYS_LINUX)) ? TRUE : FALSE;
}

}  // namespace com

// unload_container: a container that keeps a piece of the control's type
// information after it has let the control go, and unloads the module as
// soon as DllCanUnloadNow allows it, as a container that frees unused
// modules does. A module that allows it too early has its code unmapped
// under the container's last Release, so this runs as a process of its own.
//
//   unload_container MODULE (type-info | class-info | containing-library)
//
// type-info keeps the dispatch interface's type information (GetTypeInfo),
// class-info the coclass's (GetClassInfo), containing-library only the
// library that the dispatch interface's type information names
// (GetContainingTypeLib). The registry is the one KESTROVIA_REGISTRY names.
// Output, one line each:
//   held: S_OK | S_FALSE         DllCanUnloadNow with only that piece left
//   unloaded while held          the container took the S_OK (then Release)
//   released: S_OK | S_FALSE     DllCanUnloadNow once it is released too
//   unloaded | still mapped      whether dlclose took the module away

#include "control/loaded_module.h"
#include "platform/com/class_factory.h"
#include "platform/com/dispatch.h"
#include "platform/com/ole_interfaces.h"
#include "platform/com/type_lib.h"

#include <cstdio>
#include <string>

namespace {

using namespace com;

constexpr CLSID kControl = {0x16C321B3, 0x14D1, 0x4A71, {0xBD, 0x9D, 0x2E, 0xF3, 0xC7, 0x04, 0x07, 0x53}};

int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "unload_container: %s: 0x%08x\n", what, static_cast<unsigned>(hr));
    return 2;
}

const char* Answer(HRESULT hr) {
    return hr == S_OK ? "S_OK" : hr == S_FALSE ? "S_FALSE" : "other";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string hold = argc == 3 ? argv[2] : "";
    if (hold != "type-info" && hold != "class-info" && hold != "containing-library") {
        std::fprintf(stderr, "usage: unload_container MODULE (type-info | class-info | containing-library)\n");
        return 2;
    }
    control_test::LoadedModule module(argv[1]);
    HRESULT hr = module.DllRegisterServer();
    if (hr != S_OK) {
        return Fail("DllRegisterServer", hr);
    }

    void* object = nullptr;
    if ((hr = module.DllGetClassObject(kControl, IID_IClassFactory, &object)) != S_OK) {
        return Fail("DllGetClassObject", hr);
    }
    auto* factory = static_cast<IClassFactory*>(object);
    hr = factory->CreateInstance(nullptr, IID_IDispatch, &object);
    factory->Release();
    if (hr != S_OK) {
        return Fail("CreateInstance", hr);
    }
    auto* control = static_cast<IDispatch*>(object);

    IUnknown* held = nullptr;
    ITypeInfo* info = nullptr;
    if (hold == "class-info") {
        if ((hr = control->QueryInterface(IID_IProvideClassInfo, &object)) != S_OK) {
            return Fail("QueryInterface IProvideClassInfo", hr);
        }
        auto* provide = static_cast<IProvideClassInfo*>(object);
        hr = provide->GetClassInfo(&info);
        provide->Release();
        if (hr != S_OK) {
            return Fail("GetClassInfo", hr);
        }
        held = info;
    } else {
        if ((hr = control->GetTypeInfo(0, LOCALE_NEUTRAL, &info)) != S_OK) {
            return Fail("GetTypeInfo", hr);
        }
        held = info;
        if (hold == "containing-library") {
            ITypeLib* lib = nullptr;
            UINT index = 0;
            hr = info->GetContainingTypeLib(&lib, &index);
            info->Release();
            if (hr != S_OK) {
                return Fail("GetContainingTypeLib", hr);
            }
            held = lib;
        }
    }
    control->Release();

    hr = module.DllCanUnloadNow();
    std::printf("held: %s\n", Answer(hr));
    std::fflush(stdout);
    if (hr == S_OK) {
        module.Unload();
        std::printf("unloaded while held\n");
        std::fflush(stdout);
    }
    held->Release();
    if (hr == S_OK) {
        return 1;
    }

    hr = module.DllCanUnloadNow();
    std::printf("released: %s\n", Answer(hr));
    if (hr == S_OK) {
        std::printf("%s\n", module.Unload() ? "unloaded" : "still mapped");
    }
    return 0;
}

// unload_container: a container that keeps a piece of the control's type
// information after it has let the control go, and unloads the module as
// soon as DllCanUnloadNow allows it, as a container that frees unused
// modules does. A module that allows it too early has its code unmapped
// under the container's last Release, so this runs as a process of its own.
//
//   unload_container MODULE (type-info | class-info | containing-library)
//   unload_container MODULE two-threads ROUNDS
//
// type-info keeps the dispatch interface's type information (GetTypeInfo),
// class-info the coclass's (GetClassInfo), containing-library only the
// library that the dispatch interface's type information names
// (GetContainingTypeLib). two-threads is a container with a window on each
// of two threads: each thread, ROUNDS times, creates a control, asks it for
// its type information and releases both, so that the two share the class's
// type library cache; the main thread keeps a control of its own (one that
// never asked for type information) until both threads are done, and that
// control is the piece held. The registry is the one KESTROVIA_REGISTRY
// names. Output, one line each:
//   S_OK in a thread: N          two-threads only, when N rounds found the
//                                module unloadable while they held a control
//   held: S_OK | S_FALSE         DllCanUnloadNow with only that piece left
//   unloaded while held          the container took the S_OK (then Release)
//   released: S_OK | S_FALSE     DllCanUnloadNow once it is released too
//   unloaded | still mapped      whether dlclose took the module away

#include "control/loaded_module.h"
#include "platform/com/class_factory.h"
#include "platform/com/dispatch.h"
#include "platform/com/ole_interfaces.h"
#include "platform/com/type_lib.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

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

// Asks whether the module may unload with only `held` left, unloads it if
// so (as a container would), then releases `held` and asks again.
int ReleaseLast(control_test::LoadedModule& module, IUnknown* held) {
    HRESULT hr = module.DllCanUnloadNow();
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

HRESULT CreateControl(const control_test::LoadedModule& module, IDispatch** control) {
    void* object = nullptr;
    HRESULT hr = module.DllGetClassObject(kControl, IID_IClassFactory, &object);
    if (hr != S_OK) {
        return hr;
    }
    auto* factory = static_cast<IClassFactory*>(object);
    hr = factory->CreateInstance(nullptr, IID_IDispatch, &object);
    factory->Release();
    *control = static_cast<IDispatch*>(object);
    return hr;
}

// One window's thread of the two-threads container. Returns the rounds in
// which the module answered that it could unload while this thread held a
// control and its type information; a failed call ends the process.
long WindowThread(const control_test::LoadedModule& module, long rounds, const std::atomic<bool>& go) {
    while (!go.load()) {
        std::this_thread::yield();
    }
    long unloadable = 0;
    for (long round = 0; round < rounds; ++round) {
        IDispatch* control = nullptr;
        HRESULT hr = CreateControl(module, &control);
        if (hr != S_OK) {
            std::exit(Fail("CreateInstance", hr));
        }
        ITypeInfo* info = nullptr;
        if ((hr = control->GetTypeInfo(0, LOCALE_NEUTRAL, &info)) != S_OK) {
            std::exit(Fail("GetTypeInfo", hr));
        }
        if (module.DllCanUnloadNow() == S_OK) {
            ++unloadable;
        }
        // Both orders, so that the library's last reference is sometimes the
        // cache's and sometimes the type information's.
        if (round % 2 == 0) {
            control->Release();
            info->Release();
        } else {
            info->Release();
            control->Release();
        }
    }
    return unloadable;
}

// The piece held is a control of the main thread's own; the two window
// threads have run their rounds while it lived.
int TwoThreads(control_test::LoadedModule& module, long rounds) {
    IDispatch* control = nullptr;
    HRESULT hr = CreateControl(module, &control);
    if (hr != S_OK) {
        return Fail("CreateInstance", hr);
    }
    std::atomic<bool> go{false};
    long unloadable[2] = {0, 0};
    std::thread first([&] { unloadable[0] = WindowThread(module, rounds, go); });
    std::thread second([&] { unloadable[1] = WindowThread(module, rounds, go); });
    go = true;
    first.join();
    second.join();
    if (unloadable[0] + unloadable[1] != 0) {
        std::printf("S_OK in a thread: %ld\n", unloadable[0] + unloadable[1]);
    }
    return ReleaseLast(module, control);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string hold = argc >= 3 ? argv[2] : "";
    const long rounds = hold == "two-threads" && argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
    if (!(argc == 3 && (hold == "type-info" || hold == "class-info" || hold == "containing-library")) &&
        !(hold == "two-threads" && rounds > 0)) {
        std::fprintf(stderr,
                     "usage: unload_container MODULE (type-info | class-info | containing-library)\n"
                     "       unload_container MODULE two-threads ROUNDS\n");
        return 2;
    }
    control_test::LoadedModule module(argv[1]);
    HRESULT hr = module.DllRegisterServer();
    if (hr != S_OK) {
        return Fail("DllRegisterServer", hr);
    }
    if (hold == "two-threads") {
        return TwoThreads(module, rounds);
    }

    IDispatch* control = nullptr;
    if ((hr = CreateControl(module, &control)) != S_OK) {
        return Fail("CreateInstance", hr);
    }

    void* object = nullptr;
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
    return ReleaseLast(module, held);
}

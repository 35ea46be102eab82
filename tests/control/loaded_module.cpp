#include "control/loaded_module.h"

#include <cstring>
#include <dlfcn.h>
#include <stdexcept>

namespace control_test {

namespace {

template <typename Function>
Function Lookup(void* handle, const char* name) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        throw std::runtime_error(std::string("no export ") + name);
    }
    Function function;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

}  // namespace

LoadedModule::LoadedModule(const std::string& path) : path_(path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        throw std::runtime_error(std::string("dlopen: ") + dlerror());
    }
    DllRegisterServer = Lookup<Registration>(handle_, "DllRegisterServer");
    DllUnregisterServer = Lookup<Registration>(handle_, "DllUnregisterServer");
    DllGetClassObject = Lookup<GetClassObject>(handle_, "DllGetClassObject");
    DllCanUnloadNow = Lookup<Registration>(handle_, "DllCanUnloadNow");
}

LoadedModule::~LoadedModule() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

bool LoadedModule::Unload() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
    DllRegisterServer = nullptr;
    DllUnregisterServer = nullptr;
    DllGetClassObject = nullptr;
    DllCanUnloadNow = nullptr;
    // dlclose may keep a module mapped (another handle, unique symbols): a
    // test that relies on the unload must know that it happened.
    void* still = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still != nullptr) {
        dlclose(still);
        return false;
    }
    return true;
}

}  // namespace control_test

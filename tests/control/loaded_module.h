#ifndef KESTROVIA_TESTS_CONTROL_LOADED_MODULE_H
#define KESTROVIA_TESTS_CONTROL_LOADED_MODULE_H

#include "platform/com/com_types.h"
#include "platform/com/guid.h"

#include <string>

namespace control_test {

// The real kestrovia.ocx loaded with dlopen, as a container loads it, and
// its four exports. Loading runs the module's initialisation (and with it
// the launcher), so tests load it only once the registry they want is set.
class LoadedModule {
public:
    using Registration = com::HRESULT (*)();
    using GetClassObject = com::HRESULT (*)(const com::CLSID&, const com::IID&, void**);

    explicit LoadedModule(const std::string& path);
    ~LoadedModule();

    // Unloads the module now, as a container does once DllCanUnloadNow
    // allows it; the exports are gone with it. True when the module is no
    // longer mapped in the process afterwards.
    bool Unload();

    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    Registration DllRegisterServer = nullptr;
    Registration DllUnregisterServer = nullptr;
    GetClassObject DllGetClassObject = nullptr;
    Registration DllCanUnloadNow = nullptr;

private:
    std::string path_;
    void* handle_ = nullptr;
};

}  // namespace control_test

#endif

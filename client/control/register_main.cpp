// kestrovia-register: registers a control module, in place of the system's
// registration tool.
//
//   kestrovia-register MODULE       loads MODULE and calls DllRegisterServer
//   kestrovia-register -u MODULE    the same with DllUnregisterServer
//
// Loading the module runs its initialisation, as it does in any process
// that loads it. The exit status is 0 when the call succeeded, 1 when it
// returned a failure, 2 when the module cannot be loaded or lacks the
// export, 3 for a wrong command line.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

using RegistrationFunction = std::int32_t (*)();

int Usage() {
    std::fprintf(stderr, "usage: kestrovia-register [-u] MODULE\n");
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    const char* module = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0) {
            unregister = true;
        } else if (module == nullptr && argv[i][0] != '-') {
            module = argv[i];
        } else {
            return Usage();
        }
    }
    if (module == nullptr) {
        return Usage();
    }
    // A name without a slash would be looked up in the library path, not
    // taken as the file the user named.
    std::string path = module;
    if (path.find('/') == std::string::npos) {
        path = "./" + path;
    }
    const char* export_name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", module, dlerror());
        return 2;
    }
    void* symbol = dlsym(handle, export_name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "%s has no %s\n", module, export_name);
        dlclose(handle);
        return 2;
    }
    RegistrationFunction function;
    static_assert(sizeof function == sizeof symbol, "function and data pointers differ in size");
    std::memcpy(&function, &symbol, sizeof function);
    const std::int32_t result = function();
    dlclose(handle);
    if (result < 0) {
        std::printf("%s in %s failed: 0x%08" PRIX32 "\n", export_name, module, static_cast<std::uint32_t>(result));
        return 1;
    }
    std::printf("%s in %s succeeded.\n", export_name, module);
    return 0;
}

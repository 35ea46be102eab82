#include "platform/com/ole_control_module.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>

namespace com {

namespace {

// All constant-initialised: the module's static objects and its load-time
// initializer use them before any dynamic initialisation can be relied on.
COleControlModule* g_app = nullptr;
std::atomic<long> g_locks{0};
bool g_usable = true;
const int g_module_anchor = 0;

}  // namespace

COleControlModule::COleControlModule(const ModuleResources* resources) : resources_(resources) {
    g_app = this;
}

COleControlModule::~COleControlModule() {
    if (g_app == this) {
        g_app = nullptr;
    }
}

BOOL COleControlModule::InitInstance() {
    return TRUE;
}

int COleControlModule::ExitInstance() {
    return 0;
}

COleControlModule* AfxGetApp() {
    return g_app;
}

BOOL AfxModuleAttach() {
    const BOOL result = g_app != nullptr ? g_app->InitInstance() : FALSE;
    g_usable = result != FALSE;
    return result;
}

void AfxModuleDetach() {
    if (g_app != nullptr && g_usable) {
        g_app->ExitInstance();
    }
}

bool AfxModuleUsable() {
    return g_usable;
}

std::string AfxGetModuleFileName() {
    Dl_info info{};
    if (dladdr(&g_module_anchor, &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) {
        return info.dli_fname;
    }
    return resolved;
}

const char* AfxLoadString(UINT id) {
    if (g_app == nullptr) {
        return nullptr;
    }
    const ModuleResources& r = g_app->Resources();
    for (std::size_t i = 0; i < r.string_count; ++i) {
        if (r.strings[i].id == id) {
            return r.strings[i].text;
        }
    }
    return nullptr;
}

const DialogTemplate* AfxFindDialog(UINT id) {
    if (g_app == nullptr) {
        return nullptr;
    }
    const ModuleResources& r = g_app->Resources();
    for (std::size_t i = 0; i < r.dialog_count; ++i) {
        if (r.dialogs[i].id == id) {
            return &r.dialogs[i];
        }
    }
    return nullptr;
}

const BitmapResource* AfxFindBitmap(UINT id) {
    if (g_app == nullptr) {
        return nullptr;
    }
    const ModuleResources& r = g_app->Resources();
    for (std::size_t i = 0; i < r.bitmap_count; ++i) {
        if (r.bitmaps[i].id == id) {
            return &r.bitmaps[i];
        }
    }
    return nullptr;
}

void AfxOleLockApp() {
    ++g_locks;
}

void AfxOleUnlockApp() {
    --g_locks;
}

bool AfxOleCanExitApp() {
    return g_locks.load() == 0;
}

}  // namespace com

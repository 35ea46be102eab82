// kestrovia.ocx: the module's static objects, its load-time initializer and
// its four exports.
//
// The static objects are defined here, in this order, before the
// initializer: within one translation unit they are built in order of
// definition, so the application object and both class factories exist when
// the initializer runs InitInstance, as they do when a Windows module gets
// its attach notification. Everything else they use is constant-initialised.

#include "control/control_identities.h"
#include "control/kestrovia_app.h"
#include "control/kestrovia_ctrl.h"
#include "control/kestrovia_prop_page.h"
#include "platform/com/ole_control_module.h"
#include "platform/com/ole_object_factory.h"
#include "platform/com/type_library_registration.h"

namespace {

CkestroviaApp theApp;
CkestroviaCtrl::CkestroviaCtrlFactory theCtrlFactory;
CkestroviaPropPage::CkestroviaPropPageFactory thePropPageFactory;

// In place of the attach and detach notifications: dlopen runs the first,
// dlclose (or the process's exit) the second.
class ModuleInitializer {
public:
    ModuleInitializer() { com::AfxModuleAttach(); }
    ~ModuleInitializer() { com::AfxModuleDetach(); }
    ModuleInitializer(const ModuleInitializer&) = delete;
    ModuleInitializer& operator=(const ModuleInitializer&) = delete;
};
ModuleInitializer theInitializer;

}  // namespace

#define KESTROVIA_EXPORT extern "C" __attribute__((visibility("default")))

KESTROVIA_EXPORT com::HRESULT DllRegisterServer() {
    if (!com::AfxModuleUsable()) {
        return com::E_UNEXPECTED;
    }
    // The type library first: without it nothing else is registered.
    if (!com::AfxOleRegisterTypeLib(control::kTypeLibId)) {
        return com::SELFREG_E_TYPELIB;
    }
    if (!com::COleObjectFactory::UpdateRegistryAll(com::TRUE)) {
        return com::SELFREG_E_CLASS;
    }
    return com::S_OK;
}

KESTROVIA_EXPORT com::HRESULT DllUnregisterServer() {
    if (!com::AfxModuleUsable()) {
        return com::E_UNEXPECTED;
    }
    if (!com::AfxOleUnregisterTypeLib(control::kTypeLibId, control::kTypeLibMajor, control::kTypeLibMinor,
                                      com::LOCALE_NEUTRAL)) {
        return com::SELFREG_E_TYPELIB;
    }
    if (!com::COleObjectFactory::UpdateRegistryAll(com::FALSE)) {
        return com::SELFREG_E_CLASS;
    }
    return com::S_OK;
}

KESTROVIA_EXPORT com::HRESULT DllGetClassObject(const com::CLSID& clsid, const com::IID& iid, void** object) {
    if (object != nullptr) {
        *object = nullptr;
    }
    if (!com::AfxModuleUsable()) {
        return com::E_UNEXPECTED;
    }
    return com::COleObjectFactory::GetClassObject(clsid, iid, object);
}

KESTROVIA_EXPORT com::HRESULT DllCanUnloadNow() {
    return com::AfxOleCanExitApp() ? com::S_OK : com::S_FALSE;
}

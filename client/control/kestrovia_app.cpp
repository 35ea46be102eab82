#include "control/kestrovia_app.h"

#include "control/control_resources.h"
#include "control/main_process_launcher.h"

CkestroviaApp::CkestroviaApp() : COleControlModule(&control::ControlResources()) {}

com::BOOL CkestroviaApp::InitInstance() {
    const com::BOOL result = COleControlModule::InitInstance();
    if (!result) {
        return result;
    }
    if (control::FindMainProcess() != 0) {
        return result;
    }
    // The launch never changes the result: the module loads either way.
    control::StartMainProgram();
    return result;
}

int CkestroviaApp::ExitInstance() {
    return COleControlModule::ExitInstance();
}

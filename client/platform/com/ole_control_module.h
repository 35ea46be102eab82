#ifndef KESTROVIA_PLATFORM_COM_OLE_CONTROL_MODULE_H
#define KESTROVIA_PLATFORM_COM_OLE_CONTROL_MODULE_H

#include "platform/com/com_types.h"
#include "platform/com/module_resources.h"

#include <string>

// The application object of a control module and what the module as a whole
// keeps: its resources, its file name, and the count of objects and server
// locks alive that DllCanUnloadNow answers from.
//
// A module defines exactly one application object as a static object; its
// constructor makes it the module's. The module's load-time initializer
// then calls AfxModuleAttach, which runs InitInstance once.
namespace com {

class COleControlModule {
public:
    explicit COleControlModule(const ModuleResources* resources);
    virtual ~COleControlModule();

    COleControlModule(const COleControlModule&) = delete;
    COleControlModule& operator=(const COleControlModule&) = delete;

    // The module's initialisation; 0 makes the module unusable.
    virtual BOOL InitInstance();
    virtual int ExitInstance();

    const ModuleResources& Resources() const { return *resources_; }

private:
    const ModuleResources* resources_;
};

// The module's application object, or null before it is built.
COleControlModule* AfxGetApp();

// The load and unload notifications. Attach returns InitInstance's result;
// once it has failed the exports refuse every call.
BOOL AfxModuleAttach();
void AfxModuleDetach();
bool AfxModuleUsable();

// The full path of the module that this code is linked into (the .ocx when
// loaded by a container), with links resolved.
std::string AfxGetModuleFileName();

// Resource lookups in the application's resources; null when absent.
const char* AfxLoadString(UINT id);
const DialogTemplate* AfxFindDialog(UINT id);
const BitmapResource* AfxFindBitmap(UINT id);

// Objects and server locks alive.
void AfxOleLockApp();
void AfxOleUnlockApp();
bool AfxOleCanExitApp();

}  // namespace com

#endif

#ifndef KESTROVIA_CONTROL_KESTROVIA_APP_H
#define KESTROVIA_CONTROL_KESTROVIA_APP_H

#include "platform/com/ole_control_module.h"

// The module's application object: its initialisation, run once in every
// process that loads kestrovia.ocx, starts the main program unless it runs.
class CkestroviaApp : public com::COleControlModule {
public:
    CkestroviaApp();

    com::BOOL InitInstance() override;
    int ExitInstance() override;
};

#endif

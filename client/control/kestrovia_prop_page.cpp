#include "control/kestrovia_prop_page.h"

#include "control/control_identities.h"
#include "control/control_resources.h"
#include "platform/com/class_registration.h"
#include "platform/com/ole_control_module.h"

CkestroviaPropPage::CkestroviaPropPageFactory::CkestroviaPropPageFactory()
    : COleObjectFactory(control::kPropPageClassId, &CkestroviaPropPage::CreateObject, com::FALSE,
                        control::kPropPageProgId) {}

com::BOOL CkestroviaPropPage::CkestroviaPropPageFactory::UpdateRegistry(com::BOOL register_class) {
    if (register_class) {
        return com::AfxOleRegisterPropertyPageClass(com::AfxGetModuleFileName(), ClassId(),
                                                    control::IDS_KESTROVIA_PPG, com::afxRegApartmentThreading);
    }
    return com::AfxOleUnregisterClass(ClassId(), nullptr);
}

CkestroviaPropPage::CkestroviaPropPage()
    : COlePropertyPage(control::IDD_PROPPAGE_KESTROVIA, control::IDS_KESTROVIA_PPG_CAPTION) {}

CkestroviaPropPage::~CkestroviaPropPage() = default;

com::IUnknown* CkestroviaPropPage::CreateObject() {
    return new CkestroviaPropPage;
}

void CkestroviaPropPage::DoDataExchange(com::CDataExchange* dx) {
    com::DDP_PostProcessing(dx);
}

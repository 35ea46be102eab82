#include "control/kestrovia_ctrl.h"

#include "control/control_identities.h"
#include "control/control_resources.h"
#include "platform/com/class_registration.h"
#include "platform/com/ole_control_module.h"
#include "platform/com/type_library_registration.h"

namespace {

// No methods, properties or events reach a script.
constexpr com::DispatchMap kDispatchMap = {nullptr, 0};
constexpr com::EventMap kEventMap = {nullptr, 0};

// The standard Properties verb, which opens the property pages.
const com::OleVerbEntry kVerbs[] = {
    {com::OLEIVERB_PROPERTIES, &com::COleControl::OnProperties},
};
const com::OleVerbMap kMessageMap = {kVerbs, 1};

constexpr com::CLSID kPropPageIds[] = {control::kPropPageClassId};

// The class's type library, loaded when a control first asks for type
// information and kept while a control that asked lives.
com::CTypeLibCache g_type_lib_cache;

}  // namespace

CkestroviaCtrl::CkestroviaCtrlFactory::CkestroviaCtrlFactory()
    : COleObjectFactory(control::kControlClassId, &CkestroviaCtrl::CreateObject, com::FALSE,
                        control::kControlProgId) {}

com::BOOL CkestroviaCtrl::CkestroviaCtrlFactory::UpdateRegistry(com::BOOL register_class) {
    if (register_class) {
        return com::AfxOleRegisterControlClass(com::AfxGetModuleFileName(), ClassId(), ProgId(),
                                               control::IDS_KESTROVIA, control::IDB_KESTROVIA,
                                               com::afxRegApartmentThreading, control::kMiscStatus,
                                               control::kTypeLibId, control::kTypeLibMajor, control::kTypeLibMinor);
    }
    return com::AfxOleUnregisterClass(ClassId(), ProgId());
}

CkestroviaCtrl::CkestroviaCtrl() {
    InitializeIIDs(&control::kDispatchIid, &control::kEventIid);
}

CkestroviaCtrl::~CkestroviaCtrl() = default;

com::IUnknown* CkestroviaCtrl::CreateObject() {
    return static_cast<com::IDispatch*>(new CkestroviaCtrl);
}

void CkestroviaCtrl::OnDraw(com::CDC* dc, const com::CRect& bounds, const com::CRect&) {
    if (dc == nullptr) {
        return;
    }
    dc->FillRect(bounds, com::GetStockBrush(com::WHITE_BRUSH));
    dc->Ellipse(bounds);
}

void CkestroviaCtrl::DoPropExchange(com::CPropExchange* px) {
    ExchangeVersion(px, control::kControlVersion, com::TRUE);
    COleControl::DoPropExchange(px);
}

com::HRESULT CkestroviaCtrl::GetClassID(com::CLSID* clsid) {
    if (clsid == nullptr) {
        return com::E_POINTER;
    }
    *clsid = control::kControlClassId;
    return com::S_OK;
}

const com::CLSID* CkestroviaCtrl::GetPropPageIDs(com::ULONG& count) {
    count = 1;
    return kPropPageIds;
}

com::HRESULT CkestroviaCtrl::GetTypeLib(com::LCID lcid, com::ITypeLib** lib) {
    return com::LoadRegTypeLib(control::kTypeLibId, control::kTypeLibMajor, control::kTypeLibMinor, lcid, lib);
}

com::CTypeLibCache* CkestroviaCtrl::GetTypeLibCache() {
    return &g_type_lib_cache;
}

com::UINT CkestroviaCtrl::GetTypeInfoCountOfClass() {
    return 1;
}

com::UINT CkestroviaCtrl::GetUserTypeNameID() {
    return control::IDS_KESTROVIA;
}

com::DWORD CkestroviaCtrl::GetMiscStatusOfClass() {
    return control::kMiscStatus;
}

const com::DispatchMap* CkestroviaCtrl::GetDispatchMap() const {
    return &kDispatchMap;
}

const com::EventMap* CkestroviaCtrl::GetEventMap() const {
    return &kEventMap;
}

const com::OleVerbMap* CkestroviaCtrl::GetMessageMap() const {
    return &kMessageMap;
}

#include "platform/com/ole_property_page.h"

#include "platform/com/ole_control_module.h"

namespace com {

void DDP_PostProcessing(CDataExchange*) {}

COlePropertyPage::COlePropertyPage(UINT dialog_id, UINT caption_id)
    : dialog_id_(dialog_id), caption_id_(caption_id) {
    AfxOleLockApp();
}

COlePropertyPage::~COlePropertyPage() {
    AfxOleUnlockApp();
}

HRESULT COlePropertyPage::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IPropertyPage) {
        *object = static_cast<IPropertyPage*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG COlePropertyPage::AddRef() {
    return ++references_;
}

ULONG COlePropertyPage::Release() {
    const ULONG left = --references_;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT COlePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    const char* caption = AfxLoadString(caption_id_);
    const DialogTemplate* dialog = AfxFindDialog(dialog_id_);
    if (caption == nullptr || dialog == nullptr) {
        return E_UNEXPECTED;
    }
    info->title = caption;
    info->cx = dialog->cx;
    info->cy = dialog->cy;
    info->dialog = dialog;
    return S_OK;
}

HRESULT COlePropertyPage::Apply() {
    CDataExchange dx{TRUE};
    DoDataExchange(&dx);
    return S_OK;
}

void COlePropertyPage::DoDataExchange(CDataExchange*) {}

}  // namespace com

#ifndef KESTROVIA_PLATFORM_COM_OLE_PROPERTY_PAGE_H
#define KESTROVIA_PLATFORM_COM_OLE_PROPERTY_PAGE_H

#include "platform/com/ole_interfaces.h"

#include <atomic>

namespace com {

// One data exchange between a page's dialog and the properties it edits.
struct CDataExchange {
    BOOL save_and_validate;
};

// After a page's own exchanges: copies the changed values into the objects
// the page edits. A page without properties has nothing to copy.
void DDP_PostProcessing(CDataExchange* dx);

// The base of a property page: its dialog and caption come from the
// module's resources. A page keeps the module loaded while it lives.
class COlePropertyPage : public IPropertyPage {
public:
    COlePropertyPage(UINT dialog_id, UINT caption_id);
    ~COlePropertyPage() override;

    COlePropertyPage(const COlePropertyPage&) = delete;
    COlePropertyPage& operator=(const COlePropertyPage&) = delete;

    HRESULT QueryInterface(const IID& iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // Title (the caption string) and size (the dialog's) of the page;
    // E_UNEXPECTED when the module has no such resources.
    HRESULT GetPageInfo(PROPPAGEINFO* info) override;
    HRESULT Apply() override;

protected:
    virtual void DoDataExchange(CDataExchange* dx);

private:
    const UINT dialog_id_;
    const UINT caption_id_;
    std::atomic<ULONG> references_{1};
};

}  // namespace com

#endif

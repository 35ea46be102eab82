#ifndef KESTROVIA_CONTROL_KESTROVIA_PROP_PAGE_H
#define KESTROVIA_CONTROL_KESTROVIA_PROP_PAGE_H

#include "platform/com/ole_object_factory.h"
#include "platform/com/ole_property_page.h"

// The control's one property page: dialog 200 with its placeholder text,
// caption string 200. There is nothing on it to edit.
class CkestroviaPropPage : public com::COlePropertyPage {
public:
    CkestroviaPropPage();
    ~CkestroviaPropPage() override;

    // The page's class object: page class id, ProgID
    // "KESTROVIA.kestroviaPropPage.1" (never registered), not
    // single-instance.
    class CkestroviaPropPageFactory : public com::COleObjectFactory {
    public:
        CkestroviaPropPageFactory();
        com::BOOL UpdateRegistry(com::BOOL register_class) override;
    };

    static com::IUnknown* CreateObject();

protected:
    void DoDataExchange(com::CDataExchange* dx) override;
};

#endif

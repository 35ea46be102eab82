#ifndef KESTROVIA_CONTROL_KESTROVIA_CTRL_H
#define KESTROVIA_CONTROL_KESTROVIA_CTRL_H

#include "platform/com/ole_control.h"
#include "platform/com/ole_object_factory.h"

// The control a page embeds. It offers a script nothing (empty dispatch and
// event maps) and draws a white box with the ellipse inscribed in it; its
// one verb opens its one property page.
class CkestroviaCtrl : public com::COleControl {
public:
    CkestroviaCtrl();
    ~CkestroviaCtrl() override;

    // The control's class object: control class id, ProgID
    // "KESTROVIA.kestroviaCtrl.1", not single-instance.
    class CkestroviaCtrlFactory : public com::COleObjectFactory {
    public:
        CkestroviaCtrlFactory();
        com::BOOL UpdateRegistry(com::BOOL register_class) override;
    };

    // The runtime class: a new control, owned by the caller.
    static com::IUnknown* CreateObject();

    void OnDraw(com::CDC* dc, const com::CRect& bounds, const com::CRect& invalid) override;
    void DoPropExchange(com::CPropExchange* px) override;

protected:
    com::HRESULT GetClassID(com::CLSID* clsid) override;
    const com::CLSID* GetPropPageIDs(com::ULONG& count) override;
    com::HRESULT GetTypeLib(com::LCID lcid, com::ITypeLib** lib) override;
    com::CTypeLibCache* GetTypeLibCache() override;
    com::UINT GetTypeInfoCountOfClass() override;
    com::UINT GetUserTypeNameID() override;
    com::DWORD GetMiscStatusOfClass() override;
    const com::DispatchMap* GetDispatchMap() const override;
    const com::EventMap* GetEventMap() const override;
    const com::OleVerbMap* GetMessageMap() const override;
};

#endif

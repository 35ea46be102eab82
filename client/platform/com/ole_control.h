#ifndef KESTROVIA_PLATFORM_COM_OLE_CONTROL_H
#define KESTROVIA_PLATFORM_COM_OLE_CONTROL_H

#include "platform/com/device_context.h"
#include "platform/com/dispatch.h"
#include "platform/com/ole_interfaces.h"
#include "platform/com/prop_exchange.h"
#include "platform/com/rect.h"
#include "platform/com/type_lib.h"

#include <atomic>
#include <cstddef>
#include <mutex>

namespace com {

class COleControl;

// A control's dispatch and event maps: the members a script may call and the
// events the control fires. Empty maps are a control with neither.
struct DispatchMapEntry {
    const char* name;
    DISPID dispid;
};
struct DispatchMap {
    const DispatchMapEntry* entries;
    std::size_t count;
};
using EventMapEntry = DispatchMapEntry;
using EventMap = DispatchMap;

// A control's OLE verbs, the part of its message map a container reaches.
struct OleVerbEntry {
    LONG verb;
    HRESULT (COleControl::*handler)(IOleControlSite* site);
};
struct OleVerbMap {
    const OleVerbEntry* entries;
    std::size_t count;
};

// The cached type library of a control class, loaded from the registry for
// the first locale asked and kept while a control that uses the cache
// lives. A library keeps the module loaded, so a cache that kept it longer
// would keep the module loaded with no object of it left to a container.
//
// Every control of the class shares the one cache, and a container may
// create controls on several threads (the class registers for the
// apartment model), so its state is guarded by one lock. A library that
// the cache lets go is released after the lock: its last release unlocks
// the module.
class CTypeLibCache {
public:
    CTypeLibCache() = default;
    ~CTypeLibCache();
    CTypeLibCache(const CTypeLibCache&) = delete;
    CTypeLibCache& operator=(const CTypeLibCache&) = delete;

    // A control starts and stops using the cache; when the last one stops,
    // the library is let go.
    void Lock();
    void Unlock();

    // The cached library with a reference of the caller's own, added under
    // the lock, so that another thread's Cache or Unlock cannot free it
    // before the caller uses it; or null.
    ITypeLib* Lookup(LCID lcid);
    // Keeps `lib` (adds a reference) for `lcid`.
    void Cache(LCID lcid, ITypeLib* lib);

private:
    void Clear();

    std::mutex mutex_;
    ITypeLib* lib_ = nullptr;
    LCID lcid_ = 0;
    ULONG users_ = 0;
};

// The base of an embedded control: its COM identity (IUnknown with the
// reference count that destroys it), dispatch through its maps and type
// library, the verbs of its message map, drawing, property pages and
// property persistence. A control keeps the module loaded while it lives.
class COleControl : public IDispatch,
                    public IOleObject,
                    public IViewObject,
                    public IProvideClassInfo,
                    public ISpecifyPropertyPages,
                    public IPersistPropertyBag {
public:
    COleControl();
    ~COleControl() override;

    COleControl(const COleControl&) = delete;
    COleControl& operator=(const COleControl&) = delete;

    // IUnknown
    HRESULT QueryInterface(const IID& iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IDispatch
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(const IID& iid, const char* const* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID member, const IID& iid, LCID lcid, WORD flags, const DISPPARAMS* params) override;

    // IOleObject
    HRESULT DoVerb(LONG verb, IOleControlSite* site) override;
    HRESULT GetUserType(DWORD form, std::string* name) override;
    HRESULT GetMiscStatus(DWORD aspect, DWORD* status) override;
    // IViewObject
    HRESULT Draw(DWORD aspect, CDC* dc, const CRect* bounds) override;
    // IProvideClassInfo
    HRESULT GetClassInfo(ITypeInfo** info) override;
    // ISpecifyPropertyPages
    HRESULT GetPages(CAUUID* pages) override;
    // IPersistPropertyBag
    HRESULT InitNew() override;
    HRESULT Load(IPropertyBag* bag) override;
    HRESULT Save(IPropertyBag* bag, BOOL clear_dirty, BOOL save_all) override;

    // The standard Properties verb: the container's site shows the pages.
    HRESULT OnProperties(IOleControlSite* site);

    // The version that the last load found (the default after InitNew).
    DWORD GetVersionLoaded() const { return version_loaded_; }

protected:
    // Called by the derived constructor with the control's dispatch and event
    // interface ids.
    void InitializeIIDs(const IID* dispatch_iid, const IID* event_iid);

    // What a derived control declares.
    virtual void OnDraw(CDC* dc, const CRect& bounds, const CRect& invalid);
    virtual void DoPropExchange(CPropExchange* px);
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
    virtual const CLSID* GetPropPageIDs(ULONG& count) = 0;
    virtual HRESULT GetTypeLib(LCID lcid, ITypeLib** lib) = 0;
    virtual CTypeLibCache* GetTypeLibCache() = 0;
    virtual UINT GetTypeInfoCountOfClass();
    virtual UINT GetUserTypeNameID() = 0;
    virtual DWORD GetMiscStatusOfClass() = 0;  // for the content aspect
    virtual const DispatchMap* GetDispatchMap() const;
    virtual const EventMap* GetEventMap() const;
    virtual const OleVerbMap* GetMessageMap() const;

    // Exchanges the persisted version: loading reads it (the default when
    // none is stored); saving writes the default when `convert` (an older
    // version is converted to the current one) and the loaded one otherwise.
    BOOL ExchangeVersion(CPropExchange* px, DWORD default_version, BOOL convert = TRUE);
    // The stock properties the control declares; it declares none.
    BOOL ExchangeStockProps(CPropExchange* px);

private:
    // The type information of `guid` from the class's type library.
    HRESULT GetTypeInfoOfGuid(LCID lcid, const GUID& guid, ITypeInfo** info);

    std::atomic<ULONG> references_{1};
    // The class's cache once this control has used it (and holds it).
    CTypeLibCache* type_lib_cache_ = nullptr;
    IID dispatch_iid_{};
    IID event_iid_{};
    DWORD version_loaded_ = 0;
};

}  // namespace com

#endif

#include "platform/com/ole_control.h"

#include "platform/com/ole_control_module.h"

#include <utility>

namespace com {

namespace {

constexpr char kVersionProperty[] = "_Version";
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeResult(0x80020001u);

// A library the cache has let go, released once the cache's lock is free.
void ReleaseDropped(ITypeLib* lib) {
    if (lib != nullptr) {
        lib->Release();
    }
}

}  // namespace

CTypeLibCache::~CTypeLibCache() {
    Clear();
}

void CTypeLibCache::Lock() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++users_;
}

void CTypeLibCache::Unlock() {
    ITypeLib* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (users_ > 0 && --users_ == 0) {
            dropped = std::exchange(lib_, nullptr);
        }
    }
    ReleaseDropped(dropped);
}

void CTypeLibCache::Clear() {
    ITypeLib* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped = std::exchange(lib_, nullptr);
    }
    ReleaseDropped(dropped);
}

ITypeLib* CTypeLibCache::Lookup(LCID lcid) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lib_ == nullptr || lcid != lcid_) {
        return nullptr;
    }
    lib_->AddRef();
    return lib_;
}

void CTypeLibCache::Cache(LCID lcid, ITypeLib* lib) {
    lib->AddRef();
    ITypeLib* replaced = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        replaced = std::exchange(lib_, lib);
        lcid_ = lcid;
    }
    ReleaseDropped(replaced);
}

COleControl::COleControl() {
    AfxOleLockApp();
}

COleControl::~COleControl() {
    if (type_lib_cache_ != nullptr) {
        type_lib_cache_->Unlock();
    }
    AfxOleUnlockApp();
}

HRESULT COleControl::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == dispatch_iid_) {
        *object = static_cast<IDispatch*>(this);
    } else if (iid == IID_IOleObject) {
        *object = static_cast<IOleObject*>(this);
    } else if (iid == IID_IViewObject) {
        *object = static_cast<IViewObject*>(this);
    } else if (iid == IID_IProvideClassInfo) {
        *object = static_cast<IProvideClassInfo*>(this);
    } else if (iid == IID_ISpecifyPropertyPages) {
        *object = static_cast<ISpecifyPropertyPages*>(this);
    } else if (iid == IID_IPersistPropertyBag) {
        *object = static_cast<IPersistPropertyBag*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG COleControl::AddRef() {
    return ++references_;
}

ULONG COleControl::Release() {
    const ULONG left = --references_;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT COleControl::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = GetTypeInfoCountOfClass();
    return S_OK;
}

HRESULT COleControl::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    *info = nullptr;
    if (index >= GetTypeInfoCountOfClass()) {
        return DISP_E_BADINDEX;
    }
    return GetTypeInfoOfGuid(lcid, dispatch_iid_, info);
}

HRESULT COleControl::GetIDsOfNames(const IID& iid, const char* const* names, UINT count, LCID, DISPID* ids) {
    if (names == nullptr || ids == nullptr) {
        return E_POINTER;
    }
    if (iid != IID_NULL) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    for (UINT i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
    }
    if (count == 0) {
        return S_OK;
    }
    const DispatchMap* map = GetDispatchMap();
    for (std::size_t e = 0; map != nullptr && e < map->count; ++e) {
        if (names[0] != nullptr && std::string(names[0]) == map->entries[e].name) {
            ids[0] = map->entries[e].dispid;
            return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT COleControl::Invoke(DISPID member, const IID& iid, LCID, WORD, const DISPPARAMS*) {
    if (iid != IID_NULL) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    const DispatchMap* map = GetDispatchMap();
    for (std::size_t e = 0; map != nullptr && e < map->count; ++e) {
        if (map->entries[e].dispid == member) {
            return E_NOTIMPL;  // members with bodies are for controls that declare some
        }
    }
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT COleControl::DoVerb(LONG verb, IOleControlSite* site) {
    const OleVerbMap* map = GetMessageMap();
    for (std::size_t e = 0; map != nullptr && e < map->count; ++e) {
        if (map->entries[e].verb == verb) {
            return (this->*(map->entries[e].handler))(site);
        }
    }
    return E_NOTIMPL;
}

HRESULT COleControl::GetUserType(DWORD, std::string* name) {
    if (name == nullptr) {
        return E_POINTER;
    }
    const char* text = AfxLoadString(GetUserTypeNameID());
    if (text == nullptr) {
        return E_FAIL;
    }
    *name = text;
    return S_OK;
}

HRESULT COleControl::GetMiscStatus(DWORD aspect, DWORD* status) {
    if (status == nullptr) {
        return E_POINTER;
    }
    *status = aspect == DVASPECT_CONTENT ? GetMiscStatusOfClass() : 0;
    return S_OK;
}

HRESULT COleControl::OnProperties(IOleControlSite* site) {
    // There is no system property frame here: the container shows it.
    return site != nullptr ? site->ShowPropertyFrame() : E_NOTIMPL;
}

HRESULT COleControl::Draw(DWORD aspect, CDC* dc, const CRect* bounds) {
    if (aspect != DVASPECT_CONTENT || bounds == nullptr) {
        return E_INVALIDARG;
    }
    OnDraw(dc, *bounds, *bounds);
    return S_OK;
}

HRESULT COleControl::GetClassInfo(ITypeInfo** info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    *info = nullptr;
    CLSID clsid{};
    const HRESULT hr = GetClassID(&clsid);
    return FAILED(hr) ? hr : GetTypeInfoOfGuid(LOCALE_NEUTRAL, clsid, info);
}

HRESULT COleControl::GetPages(CAUUID* pages) {
    if (pages == nullptr) {
        return E_POINTER;
    }
    ULONG count = 0;
    pages->pElems = GetPropPageIDs(count);
    pages->cElems = count;
    return S_OK;
}

HRESULT COleControl::InitNew() {
    CPropExchange px(nullptr, true);
    DoPropExchange(&px);
    return S_OK;
}

HRESULT COleControl::Load(IPropertyBag* bag) {
    if (bag == nullptr) {
        return E_POINTER;
    }
    CPropExchange px(bag, true);
    DoPropExchange(&px);
    return S_OK;
}

HRESULT COleControl::Save(IPropertyBag* bag, BOOL, BOOL) {
    if (bag == nullptr) {
        return E_POINTER;
    }
    CPropExchange px(bag, false);
    DoPropExchange(&px);
    return S_OK;
}

void COleControl::InitializeIIDs(const IID* dispatch_iid, const IID* event_iid) {
    dispatch_iid_ = *dispatch_iid;
    event_iid_ = *event_iid;
}

void COleControl::OnDraw(CDC*, const CRect&, const CRect&) {}

void COleControl::DoPropExchange(CPropExchange* px) {
    ExchangeStockProps(px);
}

UINT COleControl::GetTypeInfoCountOfClass() {
    return 0;
}

const DispatchMap* COleControl::GetDispatchMap() const {
    return nullptr;
}

const EventMap* COleControl::GetEventMap() const {
    return nullptr;
}

const OleVerbMap* COleControl::GetMessageMap() const {
    return nullptr;
}

BOOL COleControl::ExchangeVersion(CPropExchange* px, DWORD default_version, BOOL convert) {
    if (px->IsLoading()) {
        return PX_ULong(px, kVersionProperty, version_loaded_, default_version);
    }
    ULONG version = convert ? default_version : version_loaded_;
    return PX_ULong(px, kVersionProperty, version, default_version);
}

BOOL COleControl::ExchangeStockProps(CPropExchange*) {
    return TRUE;
}

HRESULT COleControl::GetTypeInfoOfGuid(LCID lcid, const GUID& guid, ITypeInfo** info) {
    // The cache is the derived class's, so it is known only once the
    // control is fully built, not in the constructor.
    if (type_lib_cache_ == nullptr) {
        type_lib_cache_ = GetTypeLibCache();
        if (type_lib_cache_ != nullptr) {
            type_lib_cache_->Lock();
        }
    }
    CTypeLibCache* cache = type_lib_cache_;
    ITypeLib* lib = cache != nullptr ? cache->Lookup(lcid) : nullptr;
    if (lib == nullptr) {
        const HRESULT hr = GetTypeLib(lcid, &lib);
        if (FAILED(hr)) {
            return hr;
        }
        if (cache != nullptr) {
            cache->Cache(lcid, lib);
        }
    }
    const HRESULT hr = lib->GetTypeInfoOfGuid(guid, info);
    lib->Release();
    return hr;
}

}  // namespace com

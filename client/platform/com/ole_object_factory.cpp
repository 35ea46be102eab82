#include "platform/com/ole_object_factory.h"

#include "platform/com/ole_control_module.h"

namespace com {

namespace {

// Constant-initialised: factories link in while the module's static objects
// are built.
COleObjectFactory* g_factories = nullptr;

}  // namespace

COleObjectFactory::COleObjectFactory(const CLSID& clsid, CreateFunction create, BOOL multi_instance,
                                     const char* prog_id)
    : clsid_(clsid), create_(create), multi_instance_(multi_instance), prog_id_(prog_id), next_(g_factories) {
    g_factories = this;
}

COleObjectFactory::~COleObjectFactory() {
    for (COleObjectFactory** link = &g_factories; *link != nullptr; link = &(*link)->next_) {
        if (*link == this) {
            *link = next_;
            break;
        }
    }
}

HRESULT COleObjectFactory::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG COleObjectFactory::AddRef() {
    return ++references_;
}

ULONG COleObjectFactory::Release() {
    return --references_;
}

HRESULT COleObjectFactory::CreateInstance(IUnknown* outer, const IID& iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (outer != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    IUnknown* created = create_();
    if (created == nullptr) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = created->QueryInterface(iid, object);
    created->Release();  // the object now lives by the caller's reference, or not at all
    return hr;
}

HRESULT COleObjectFactory::LockServer(BOOL lock) {
    if (lock) {
        AfxOleLockApp();
    } else {
        AfxOleUnlockApp();
    }
    return S_OK;
}

BOOL COleObjectFactory::UpdateRegistryAll(BOOL register_class) {
    for (COleObjectFactory* factory = g_factories; factory != nullptr; factory = factory->next_) {
        if (!factory->UpdateRegistry(register_class)) {
            return FALSE;
        }
    }
    return TRUE;
}

HRESULT COleObjectFactory::GetClassObject(const CLSID& clsid, const IID& iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    for (COleObjectFactory* factory = g_factories; factory != nullptr; factory = factory->next_) {
        if (factory->clsid_ == clsid) {
            return factory->QueryInterface(iid, object);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace com

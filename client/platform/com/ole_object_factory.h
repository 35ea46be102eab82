#ifndef KESTROVIA_PLATFORM_COM_OLE_OBJECT_FACTORY_H
#define KESTROVIA_PLATFORM_COM_OLE_OBJECT_FACTORY_H

#include "platform/com/class_factory.h"

#include <atomic>

namespace com {

// The class object of one class of the module. Factories are static objects
// of the module; each links itself into the module's list when it is built,
// so DllGetClassObject and registration find every class. Their reference
// count is kept but never destroys them; a container keeps the module loaded
// by its objects and by LockServer, not by holding a factory.
class COleObjectFactory : public IClassFactory {
public:
    // The class's "runtime class": makes a new object, owned by the caller
    // (reference count 1).
    using CreateFunction = IUnknown* (*)();

    COleObjectFactory(const CLSID& clsid, CreateFunction create, BOOL multi_instance, const char* prog_id);
    ~COleObjectFactory() override;

    COleObjectFactory(const COleObjectFactory&) = delete;
    COleObjectFactory& operator=(const COleObjectFactory&) = delete;

    HRESULT QueryInterface(const IID& iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

    // Writes (TRUE) or removes (FALSE) the class's registry entries.
    virtual BOOL UpdateRegistry(BOOL register_class) = 0;

    const CLSID& ClassId() const { return clsid_; }
    const char* ProgId() const { return prog_id_; }
    BOOL IsMultiInstance() const { return multi_instance_; }

    // Runs UpdateRegistry of every factory of the module; FALSE as soon as
    // one fails.
    static BOOL UpdateRegistryAll(BOOL register_class);
    // The factory of `clsid`, asked for `iid`.
    static HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** object);

private:
    const CLSID clsid_;
    const CreateFunction create_;
    const BOOL multi_instance_;
    const char* const prog_id_;
    std::atomic<ULONG> references_{0};
    COleObjectFactory* next_ = nullptr;
};

}  // namespace com

#endif

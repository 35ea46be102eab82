#ifndef KESTROVIA_PLATFORM_COM_CLASS_FACTORY_H
#define KESTROVIA_PLATFORM_COM_CLASS_FACTORY_H

#include "platform/com/unknown.h"

namespace com {

// The class object of one class: makes its instances; LockServer keeps the
// module loaded while the container holds no instance.
class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;
};

}  // namespace com

#endif

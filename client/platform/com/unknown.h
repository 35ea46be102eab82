#ifndef KESTROVIA_PLATFORM_COM_UNKNOWN_H
#define KESTROVIA_PLATFORM_COM_UNKNOWN_H

#include "platform/com/com_types.h"
#include "platform/com/guid.h"

namespace com {

// Every object handed across the module boundary is reached through this:
// QueryInterface for another of its interfaces (added to the count), and the
// reference count, whose last Release destroys the object. Callers never
// delete an interface, hence the protected destructor.
class IUnknown {
public:
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

}  // namespace com

#endif

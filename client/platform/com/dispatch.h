#ifndef KESTROVIA_PLATFORM_COM_DISPATCH_H
#define KESTROVIA_PLATFORM_COM_DISPATCH_H

#include "platform/com/unknown.h"

namespace com {

class ITypeInfo;

// The arguments of one Invoke: only their counts, since no member of ours
// takes any.
struct DISPPARAMS {
    UINT cArgs = 0;
    UINT cNamedArgs = 0;
};

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;

// What a script sees of an object: its members by name and number. Names
// are UTF-8 here (OLECHAR text on Windows).
class IDispatch : public IUnknown {
public:
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(const IID& iid, const char* const* names, UINT count, LCID lcid,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID member, const IID& iid, LCID lcid, WORD flags, const DISPPARAMS* params) = 0;
};

}  // namespace com

#endif

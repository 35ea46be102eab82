#ifndef KESTROVIA_PLATFORM_COM_TYPE_LIB_H
#define KESTROVIA_PLATFORM_COM_TYPE_LIB_H

#include "platform/com/type_info.h"

#include <string>

namespace com {

enum SYSKIND { SYS_LINUX = 4 };

// The attributes of a type library.
struct TLIBATTR {
    GUID guid{};
    LCID lcid = 0;
    SYSKIND syskind = SYS_LINUX;
    WORD wMajorVerNum = 0;
    WORD wMinorVerNum = 0;
    WORD wLibFlags = 0;
};

// A type library: its types by index or by identity.
class ITypeLib : public IUnknown {
public:
    virtual UINT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
    virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
    virtual HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) = 0;
    virtual HRESULT GetLibAttr(TLIBATTR* attr) = 0;
    // The name of type `index`, or of the library for -1.
    virtual HRESULT GetDocumentation(int index, std::string* name) = 0;
};

}  // namespace com

#endif

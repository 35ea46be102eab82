#ifndef KESTROVIA_PLATFORM_COM_TYPE_INFO_H
#define KESTROVIA_PLATFORM_COM_TYPE_INFO_H

#include "platform/com/unknown.h"

#include <string>

namespace com {

class ITypeLib;

enum TYPEKIND { TKIND_DISPATCH = 4, TKIND_COCLASS = 5 };

// Flags of an implemented interface of a coclass.
constexpr int IMPLTYPEFLAG_FDEFAULT = 0x1;
constexpr int IMPLTYPEFLAG_FSOURCE = 0x2;

// The attributes of one type: what a container counts.
struct TYPEATTR {
    GUID guid{};
    LCID lcid = 0;
    TYPEKIND typekind = TKIND_DISPATCH;
    WORD cFuncs = 0;
    WORD cVars = 0;
    WORD cImplTypes = 0;
    WORD wMajorVerNum = 0;
    WORD wMinorVerNum = 0;
};

// One function of a dispatch interface.
struct FUNCDESC {
    DISPID memid = 0;
    std::string name;
};

// The description of one type of a type library. The index arguments are
// bounded by the counts of TYPEATTR; past them the answer is
// TYPE_E_ELEMENTNOTFOUND.
class ITypeInfo : public IUnknown {
public:
    virtual HRESULT GetTypeAttr(TYPEATTR* attr) = 0;
    virtual HRESULT GetFuncDesc(UINT index, FUNCDESC* desc) = 0;
    // No type of ours has variables: every index is past the end.
    virtual HRESULT GetVarDesc(UINT index, std::string* name) = 0;
    virtual HRESULT GetIDsOfNames(const char* const* names, UINT count, DISPID* ids) = 0;
    // The name of member `memid`, or of the type for MEMBERID_NIL.
    virtual HRESULT GetDocumentation(DISPID memid, std::string* name) = 0;
    virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) = 0;
    virtual HRESULT GetImplTypeFlags(UINT index, int* flags) = 0;
    virtual HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
};

}  // namespace com

#endif

#ifndef KESTROVIA_PLATFORM_COM_TYPE_INFORMATION_H
#define KESTROVIA_PLATFORM_COM_TYPE_INFORMATION_H

#include "platform/com/type_info.h"
#include "platform/com/type_library_description.h"

#include <atomic>

namespace com {

class TypeLibrary;

// ITypeInfo over one type of a library's description. It keeps the module
// loaded while it lives, as the library it holds does.
class TypeInformation : public ITypeInfo {
public:
    // A new object with a reference count of 1, holding `library`.
    static TypeInformation* Create(TypeLibrary* library, UINT index);

    HRESULT QueryInterface(const IID& iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetTypeAttr(TYPEATTR* attr) override;
    HRESULT GetFuncDesc(UINT index, FUNCDESC* desc) override;
    HRESULT GetVarDesc(UINT index, std::string* name) override;
    HRESULT GetIDsOfNames(const char* const* names, UINT count, DISPID* ids) override;
    HRESULT GetDocumentation(DISPID memid, std::string* name) override;
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override;
    HRESULT GetImplTypeFlags(UINT index, int* flags) override;
    HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override;
    HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override;

private:
    TypeInformation(TypeLibrary* library, UINT index);
    ~TypeInformation() override;

    TypeLibrary* library_;
    UINT index_;
    const TypeDescription& type_;
    std::atomic<ULONG> references_{1};
};

}  // namespace com

#endif

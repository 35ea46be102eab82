#ifndef KESTROVIA_PLATFORM_COM_TYPE_LIBRARY_H
#define KESTROVIA_PLATFORM_COM_TYPE_LIBRARY_H

#include "platform/com/type_lib.h"
#include "platform/com/type_library_description.h"

#include <atomic>

namespace com {

// ITypeLib over a description. The type information objects it hands out
// hold the library, so it lives until the last of them is released. Its
// code is the module's, so like a control it keeps the module loaded while
// it lives.
class TypeLibrary : public ITypeLib {
public:
    // A new library with a reference count of 1.
    static TypeLibrary* Create(const TypeLibraryDescription* description);

    HRESULT QueryInterface(const IID& iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    UINT GetTypeInfoCount() override;
    HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override;
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override;
    HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) override;
    HRESULT GetLibAttr(TLIBATTR* attr) override;
    HRESULT GetDocumentation(int index, std::string* name) override;

    const TypeLibraryDescription& Description() const { return *description_; }

private:
    explicit TypeLibrary(const TypeLibraryDescription* description);
    ~TypeLibrary() override;

    const TypeLibraryDescription* description_;
    std::atomic<ULONG> references_{1};
};

}  // namespace com

#endif

#include "platform/com/type_library.h"

#include "platform/com/ole_control_module.h"
#include "platform/com/type_information.h"

namespace com {

TypeLibrary* TypeLibrary::Create(const TypeLibraryDescription* description) {
    return new TypeLibrary(description);
}

TypeLibrary::TypeLibrary(const TypeLibraryDescription* description) : description_(description) {
    AfxOleLockApp();
}

TypeLibrary::~TypeLibrary() {
    AfxOleUnlockApp();
}

HRESULT TypeLibrary::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_ITypeLib) {
        *object = static_cast<ITypeLib*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG TypeLibrary::AddRef() {
    return ++references_;
}

ULONG TypeLibrary::Release() {
    const ULONG left = --references_;
    if (left == 0) {
        delete this;
    }
    return left;
}

UINT TypeLibrary::GetTypeInfoCount() {
    return static_cast<UINT>(description_->type_count);
}

HRESULT TypeLibrary::GetTypeInfo(UINT index, ITypeInfo** info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    *info = nullptr;
    if (index >= description_->type_count) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *info = TypeInformation::Create(this, index);
    return S_OK;
}

HRESULT TypeLibrary::GetTypeInfoType(UINT index, TYPEKIND* kind) {
    if (kind == nullptr) {
        return E_POINTER;
    }
    if (index >= description_->type_count) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *kind = description_->types[index].kind;
    return S_OK;
}

HRESULT TypeLibrary::GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    *info = nullptr;
    for (std::size_t i = 0; i < description_->type_count; ++i) {
        if (description_->types[i].guid == guid) {
            *info = TypeInformation::Create(this, static_cast<UINT>(i));
            return S_OK;
        }
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeLibrary::GetLibAttr(TLIBATTR* attr) {
    if (attr == nullptr) {
        return E_POINTER;
    }
    attr->guid = description_->libid;
    attr->lcid = description_->lcid;
    attr->syskind = SYS_LINUX;
    attr->wMajorVerNum = description_->major;
    attr->wMinorVerNum = description_->minor;
    attr->wLibFlags = description_->flags;
    return S_OK;
}

HRESULT TypeLibrary::GetDocumentation(int index, std::string* name) {
    if (name == nullptr) {
        return E_POINTER;
    }
    if (index == -1) {
        *name = description_->name;
        return S_OK;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= description_->type_count) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *name = description_->types[index].name;
    return S_OK;
}

}  // namespace com

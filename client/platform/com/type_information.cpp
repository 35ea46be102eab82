#include "platform/com/type_information.h"

#include "platform/com/ole_control_module.h"
#include "platform/com/type_library.h"

#include <strings.h>

namespace com {

TypeInformation* TypeInformation::Create(TypeLibrary* library, UINT index) {
    return new TypeInformation(library, index);
}

TypeInformation::TypeInformation(TypeLibrary* library, UINT index)
    : library_(library), index_(index), type_(library->Description().types[index]) {
    AfxOleLockApp();
    library_->AddRef();
}

TypeInformation::~TypeInformation() {
    library_->Release();
    AfxOleUnlockApp();
}

HRESULT TypeInformation::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_ITypeInfo) {
        *object = static_cast<ITypeInfo*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG TypeInformation::AddRef() {
    return ++references_;
}

ULONG TypeInformation::Release() {
    const ULONG left = --references_;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT TypeInformation::GetTypeAttr(TYPEATTR* attr) {
    if (attr == nullptr) {
        return E_POINTER;
    }
    const TypeLibraryDescription& lib = library_->Description();
    attr->guid = type_.guid;
    attr->lcid = lib.lcid;
    attr->typekind = type_.kind;
    attr->cFuncs = static_cast<WORD>(type_.function_count);
    attr->cVars = 0;
    attr->cImplTypes = static_cast<WORD>(type_.implemented_count);
    attr->wMajorVerNum = lib.major;
    attr->wMinorVerNum = lib.minor;
    return S_OK;
}

HRESULT TypeInformation::GetFuncDesc(UINT index, FUNCDESC* desc) {
    if (desc == nullptr) {
        return E_POINTER;
    }
    if (index >= type_.function_count) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    desc->memid = type_.functions[index].memid;
    desc->name = type_.functions[index].name;
    return S_OK;
}

HRESULT TypeInformation::GetVarDesc(UINT, std::string* name) {
    return name == nullptr ? E_POINTER : TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeInformation::GetIDsOfNames(const char* const* names, UINT count, DISPID* ids) {
    if (names == nullptr || ids == nullptr) {
        return E_POINTER;
    }
    if (count == 0) {
        return S_OK;
    }
    for (UINT i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
    }
    // Only the first name is a member; the others would be its parameters,
    // and no function here has any.
    for (std::size_t f = 0; f < type_.function_count; ++f) {
        if (names[0] != nullptr && strcasecmp(names[0], type_.functions[f].name) == 0) {
            ids[0] = type_.functions[f].memid;
            return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT TypeInformation::GetDocumentation(DISPID memid, std::string* name) {
    if (name == nullptr) {
        return E_POINTER;
    }
    if (memid == MEMBERID_NIL) {
        *name = type_.name;
        return S_OK;
    }
    for (std::size_t f = 0; f < type_.function_count; ++f) {
        if (type_.functions[f].memid == memid) {
            *name = type_.functions[f].name;
            return S_OK;
        }
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeInformation::GetRefTypeOfImplType(UINT index, HREFTYPE* ref) {
    if (ref == nullptr) {
        return E_POINTER;
    }
    if (index >= type_.implemented_count) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    // A reference is the index of the implemented type in the library.
    const TypeLibraryDescription& lib = library_->Description();
    for (std::size_t t = 0; t < lib.type_count; ++t) {
        if (lib.types[t].guid == *type_.implemented[index].iid) {
            *ref = static_cast<HREFTYPE>(t);
            return S_OK;
        }
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeInformation::GetImplTypeFlags(UINT index, int* flags) {
    if (flags == nullptr) {
        return E_POINTER;
    }
    if (index >= type_.implemented_count) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *flags = type_.implemented[index].flags;
    return S_OK;
}

HRESULT TypeInformation::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    return library_->GetTypeInfo(ref, info);
}

HRESULT TypeInformation::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
    if (lib == nullptr) {
        return E_POINTER;
    }
    library_->AddRef();
    *lib = library_;
    if (index != nullptr) {
        *index = index_;
    }
    return S_OK;
}

}  // namespace com

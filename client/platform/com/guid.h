#ifndef KESTROVIA_PLATFORM_COM_GUID_H
#define KESTROVIA_PLATFORM_COM_GUID_H

#include <cstdint>
#include <string>

namespace com {

// A class, interface or library identity, laid out as the Windows GUID.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;

bool operator==(const GUID& a, const GUID& b);
bool operator!=(const GUID& a, const GUID& b);

// The registry form: "{16C321B3-14D1-4A71-BD9D-2EF3C7040753}", upper case,
// as the system writes it under CLSID, TypeLib and Interface.
std::string GuidToString(const GUID& guid);

// The system's interface identities of the interfaces this layer defines.
extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;
extern const IID IID_IDispatch;
extern const IID IID_ITypeInfo;
extern const IID IID_ITypeLib;
extern const IID IID_IOleObject;
extern const IID IID_IOleControlSite;
extern const IID IID_IViewObject;
extern const IID IID_IProvideClassInfo;
extern const IID IID_ISpecifyPropertyPages;
extern const IID IID_IPropertyPage;
extern const IID IID_IPersistPropertyBag;
extern const IID IID_IPropertyBag;
extern const IID IID_NULL;
// The proxy/stub class of every dispatch interface a type library registers.
extern const CLSID CLSID_PSDispatch;

}  // namespace com

#endif

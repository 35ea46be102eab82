#ifndef KESTROVIA_PLATFORM_COM_COM_TYPES_H
#define KESTROVIA_PLATFORM_COM_COM_TYPES_H

#include <cstdint>

// The scalar types of the COM interfaces and the result codes that this
// layer and the control return, with their Windows values so that a result
// printed by a tool is the number an operator can look up.
namespace com {

using BOOL = int;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using LONG = std::int32_t;
using LCID = std::uint32_t;
using DISPID = std::int32_t;
using HREFTYPE = std::uint32_t;
using HRESULT = std::int32_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr HRESULT MakeResult(std::uint32_t code) { return static_cast<HRESULT>(code); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeResult(0x80004003u);
constexpr HRESULT E_FAIL = MakeResult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeResult(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeResult(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeResult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeResult(0x80040111u);
constexpr HRESULT SELFREG_E_TYPELIB = MakeResult(0x80040200u);
constexpr HRESULT SELFREG_E_CLASS = MakeResult(0x80040201u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeResult(0x80020003u);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeResult(0x80020006u);
constexpr HRESULT DISP_E_BADINDEX = MakeResult(0x8002000Bu);
constexpr HRESULT TYPE_E_REGISTRYACCESS = MakeResult(0x8002801Cu);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = MakeResult(0x8002801Du);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeResult(0x8002802Bu);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = MakeResult(0x80029C4Au);
constexpr HRESULT OLEOBJ_E_NOVERBS = MakeResult(0x80040180u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// GetIDsOfNames' answer for a name it does not know; MEMBERID_NIL names the
// type itself in GetDocumentation.
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID MEMBERID_NIL = -1;

// The system-neutral locale.
constexpr LCID LOCALE_NEUTRAL = 0;

}  // namespace com

#endif

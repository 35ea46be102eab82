#ifndef KESTROVIA_PLATFORM_COM_CLASS_REGISTRATION_H
#define KESTROVIA_PLATFORM_COM_CLASS_REGISTRATION_H

#include "platform/com/com_types.h"
#include "platform/com/guid.h"

#include <string>

// The class entries of an in-process server under HKEY_CLASSES_ROOT.
//
// A control:
//   CLSID\{clsid}\@                       type name
//   CLSID\{clsid}\InprocServer32\@        module path, value ThreadingModel
//   CLSID\{clsid}\ProgID\@                ProgID
//   CLSID\{clsid}\Control                 (empty key: "this is a control")
//   CLSID\{clsid}\Insertable              (only when insertable)
//   CLSID\{clsid}\ToolboxBitmap32\@       "<module path>, <bitmap id>"
//   CLSID\{clsid}\MiscStatus\@ = "0", MiscStatus\1\@ = status (content aspect)
//   CLSID\{clsid}\TypeLib\@               {libid}
//   CLSID\{clsid}\Version\@               "<major>.<minor>"
//   <ProgID>\@ = type name, <ProgID>\CLSID\@ = {clsid}
//
// A property page: CLSID\{clsid}\@ and CLSID\{clsid}\InprocServer32 only.
namespace com {

constexpr int afxRegInsertable = 0x0001;
constexpr int afxRegApartmentThreading = 0x0002;

// Each returns FALSE when an entry cannot be written, after removing what
// it wrote for the class.
BOOL AfxOleRegisterControlClass(const std::string& module_path, const CLSID& clsid, const char* prog_id,
                                UINT type_name_id, UINT bitmap_id, int reg_flags, DWORD misc_status,
                                const GUID& tlid, WORD major, WORD minor);
BOOL AfxOleRegisterPropertyPageClass(const std::string& module_path, const CLSID& clsid, UINT type_name_id,
                                     int reg_flags);

// Removes the class id's entries and, when `prog_id` is given, the ProgID's.
// Entries that are not there count as removed.
BOOL AfxOleUnregisterClass(const CLSID& clsid, const char* prog_id);

}  // namespace com

#endif

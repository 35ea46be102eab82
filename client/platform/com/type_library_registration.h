#ifndef KESTROVIA_PLATFORM_COM_TYPE_LIBRARY_REGISTRATION_H
#define KESTROVIA_PLATFORM_COM_TYPE_LIBRARY_REGISTRATION_H

#include "platform/com/type_lib.h"

#include <string>

// A type library's entries under HKEY_CLASSES_ROOT:
//
//   TypeLib\{libid}\<major>.<minor>\@                 library name
//   TypeLib\{libid}\<major>.<minor>\FLAGS\@           library flags, decimal
//   TypeLib\{libid}\<major>.<minor>\HELPDIR\@         help directory, if any
//   TypeLib\{libid}\<major>.<minor>\<lcid>\linux\@    file that carries it
//   Interface\{iid}\@                                 interface name
//   Interface\{iid}\ProxyStubClsid\@, ProxyStubClsid32\@   the dispatch proxy
//   Interface\{iid}\TypeLib\@ = {libid}, value Version = "<major>.<minor>"
//
// for every dispatch interface of the library. Versions and the locale are
// hexadecimal, as the system writes them. A library is loaded from a file
// only when that file is the module running this code: a module carries its
// library as data and cannot read another module's.
namespace com {

// RegisterTypeLib. An empty `help_dir` is none: no HELPDIR key, and one
// that an earlier registration of the version wrote is removed. On failure
// nothing of the library stays registered and the result is
// TYPE_E_REGISTRYACCESS.
HRESULT RegisterTypeLib(ITypeLib* lib, const std::string& full_path, const std::string& help_dir);

// UnRegisterTypeLib: removes the version's entries and the interfaces of the
// registered library that still name it. TYPE_E_REGISTRYACCESS when the
// version is not registered or an entry cannot be removed;
// TYPE_E_CANTLOADLIBRARY when its file cannot be loaded.
HRESULT UnRegisterTypeLib(const GUID& libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);

// QueryPathOfRegTypeLib: the file registered for the version, for `lcid` or
// else for the neutral locale. TYPE_E_LIBNOTREGISTERED when there is none.
HRESULT QueryPathOfRegTypeLib(const GUID& libid, WORD major, WORD minor, LCID lcid, std::string* path);

// LoadTypeLib: the library that the module at `path` carries.
HRESULT LoadTypeLib(const std::string& path, ITypeLib** lib);

// LoadRegTypeLib: the registered library of that version.
HRESULT LoadRegTypeLib(const GUID& libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib);

// AfxOleRegisterTypeLib for the running module's own library: its file is
// the module, and it names no help directory.
BOOL AfxOleRegisterTypeLib(const GUID& libid);
BOOL AfxOleUnregisterTypeLib(const GUID& libid, WORD major, WORD minor, LCID lcid);

}  // namespace com

#endif

#include "platform/com/class_registration.h"

#include "platform/com/classes_root.h"
#include "platform/com/ole_control_module.h"
#include "platform/error_codes.h"

namespace com {

namespace {

constexpr char kClsidKey[] = "CLSID";
constexpr char kApartment[] = "Apartment";

std::string ClassKey(const CLSID& clsid) {
    return std::string(kClsidKey) + "\\" + GuidToString(clsid);
}

bool Ok(std::uint32_t error) {
    return error == platform::ERROR_SUCCESS;
}

bool WriteServer(const std::string& class_key, const std::string& type_name, const std::string& module_path,
                 int reg_flags) {
    return Ok(ClassesRootSet(class_key, "", type_name)) &&
           Ok(ClassesRootSet(class_key + "\\InprocServer32", "", module_path)) &&
           ((reg_flags & afxRegApartmentThreading) == 0 ||
            Ok(ClassesRootSet(class_key + "\\InprocServer32", "ThreadingModel", kApartment)));
}

}  // namespace

BOOL AfxOleRegisterControlClass(const std::string& module_path, const CLSID& clsid, const char* prog_id,
                                UINT type_name_id, UINT bitmap_id, int reg_flags, DWORD misc_status,
                                const GUID& tlid, WORD major, WORD minor) {
    const char* type_name = AfxLoadString(type_name_id);
    if (type_name == nullptr || module_path.empty()) {
        return FALSE;
    }
    const std::string key = ClassKey(clsid);
    const std::string clsid_text = GuidToString(clsid);
    bool ok = WriteServer(key, type_name, module_path, reg_flags) &&
              Ok(ClassesRootCreate(key + "\\Control")) &&
              ((reg_flags & afxRegInsertable) == 0 || Ok(ClassesRootCreate(key + "\\Insertable"))) &&
              Ok(ClassesRootSet(key + "\\ToolboxBitmap32", "", module_path + ", " + std::to_string(bitmap_id))) &&
              Ok(ClassesRootSet(key + "\\MiscStatus", "", "0")) &&
              Ok(ClassesRootSet(key + "\\MiscStatus\\1", "", std::to_string(misc_status))) &&
              Ok(ClassesRootSet(key + "\\TypeLib", "", GuidToString(tlid))) &&
              Ok(ClassesRootSet(key + "\\Version", "", std::to_string(major) + "." + std::to_string(minor)));
    if (ok && prog_id != nullptr) {
        ok = Ok(ClassesRootSet(key + "\\ProgID", "", prog_id)) && Ok(ClassesRootSet(prog_id, "", type_name)) &&
             Ok(ClassesRootSet(std::string(prog_id) + "\\CLSID", "", clsid_text));
    }
    if (!ok) {
        AfxOleUnregisterClass(clsid, prog_id);
        return FALSE;
    }
    return TRUE;
}

BOOL AfxOleRegisterPropertyPageClass(const std::string& module_path, const CLSID& clsid, UINT type_name_id,
                                     int reg_flags) {
    const char* type_name = AfxLoadString(type_name_id);
    if (type_name == nullptr || module_path.empty()) {
        return FALSE;
    }
    if (!WriteServer(ClassKey(clsid), type_name, module_path, reg_flags)) {
        AfxOleUnregisterClass(clsid, nullptr);
        return FALSE;
    }
    return TRUE;
}

BOOL AfxOleUnregisterClass(const CLSID& clsid, const char* prog_id) {
    bool ok = Ok(ClassesRootDeleteTree(ClassKey(clsid)));
    if (prog_id != nullptr) {
        ok = Ok(ClassesRootDeleteTree(prog_id)) && ok;
    }
    return ok ? TRUE : FALSE;
}

}  // namespace com

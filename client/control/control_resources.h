#ifndef KESTROVIA_CONTROL_CONTROL_RESOURCES_H
#define KESTROVIA_CONTROL_CONTROL_RESOURCES_H

#include "platform/com/module_resources.h"

// The resources of kestrovia.ocx, and the ids the classes name them by.
namespace control {

inline constexpr com::UINT IDS_KESTROVIA = 1;           // control type name
inline constexpr com::UINT IDS_KESTROVIA_PPG = 2;       // property page type name
inline constexpr com::UINT IDS_KESTROVIA_PPG_CAPTION = 200;
inline constexpr com::UINT IDB_KESTROVIA = 1;           // toolbox bitmap
inline constexpr com::UINT IDD_PROPPAGE_KESTROVIA = 200;

// Chinese (PRC), the language of every resource but the manifest.
inline constexpr com::WORD kResourceLanguage = 0x0804;

const com::ModuleResources& ControlResources();

}  // namespace control

#endif

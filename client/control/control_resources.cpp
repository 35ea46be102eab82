#include "control/control_resources.h"

#include "control/control_identities.h"

#include <cstdint>

namespace control {

namespace {

using com::RGB;

constexpr com::StringResource kStrings[] = {
    {IDS_KESTROVIA, "kestrovia 控件"},
    {IDS_KESTROVIA_PPG, "kestrovia 属性页"},
    {IDS_KESTROVIA_PPG_CAPTION, "常规"},
};

// The sixteen colours of a 4-bit bitmap, in their usual order.
constexpr com::COLORREF kPalette16[] = {
    RGB(0, 0, 0),       RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0),
    RGB(0, 0, 128),     RGB(128, 0, 128), RGB(0, 128, 128), RGB(192, 192, 192),
    RGB(128, 128, 128), RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(255, 255, 0),
    RGB(0, 0, 255),     RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255),
};

// The toolbox image: the control's white ellipse on the toolbox's grey.
constexpr std::uint8_t kToolboxPixels[16 * 15] = {
    7, 7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,
    7, 7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,
    7, 7,  7,  7,  7,  0,  0,  0,  0,  0,  0,  7,  7,  7,  7,  7,
    7, 7,  7,  0,  0,  15, 15, 15, 15, 15, 15, 0,  0,  7,  7,  7,
    7, 7,  0,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 0,  7,  7,
    7, 0,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 0,  7,
    7, 0,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 0,  7,
    7, 0,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 0,  7,
    7, 0,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 0,  7,
    7, 0,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 0,  7,
    7, 7,  0,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 0,  7,  7,
    7, 7,  7,  0,  0,  15, 15, 15, 15, 15, 15, 0,  0,  7,  7,  7,
    7, 7,  7,  7,  7,  0,  0,  0,  0,  0,  0,  7,  7,  7,  7,  7,
    7, 7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,
    7, 7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,
};

constexpr com::BitmapResource kBitmaps[] = {
    {IDB_KESTROVIA, 16, 15, 4, kPalette16, 16, kToolboxPixels},
};

constexpr com::DialogText kPropPageTexts[] = {
    {7, 25, 229, 16, "TODO: 将用于操作 kestrovia 控件 的属性的控件放置在此对话框上。"},
};

constexpr com::DialogTemplate kDialogs[] = {
    {IDD_PROPPAGE_KESTROVIA, true, 250, 62, "MS Shell Dlg", 9, kPropPageTexts, 1},
};

// Type library resource 1: `kestroviaLib` 1.0.
constexpr com::ImplementedType kCoClassInterfaces[] = {
    {&kDispatchIid, com::IMPLTYPEFLAG_FDEFAULT},
    {&kEventIid, com::IMPLTYPEFLAG_FDEFAULT | com::IMPLTYPEFLAG_FSOURCE},
};

constexpr com::TypeDescription kTypes[] = {
    {com::TKIND_DISPATCH, "_Dkestrovia", kDispatchIid, nullptr, 0, nullptr, 0},
    {com::TKIND_DISPATCH, "_DkestroviaEvents", kEventIid, nullptr, 0, nullptr, 0},
    {com::TKIND_COCLASS, "kestrovia", kControlClassId, nullptr, 0, kCoClassInterfaces, 2},
};

constexpr com::TypeLibraryDescription kTypeLibrary = {
    kTypeLibId, "kestroviaLib", kTypeLibMajor, kTypeLibMinor, com::LOCALE_NEUTRAL, 0, kTypes, 3,
};

constexpr com::VersionResource kVersion = {
    {1, 0, 0, 1},
    {1, 0, 0, 1},
    kResourceLanguage,
    1200,
    "kestrovia",
    "kestrovia ActiveX 控件模块",
    "kestrovia.ocx",
    "(C) kestrovia",
    "kestrovia.ocx",
    "kestrovia ActiveX 控件模块",
};

// The manifest's settings: run with the caller's rights, DPI-aware.
constexpr com::ManifestResource kManifest = {"asInvoker", true};

constexpr com::ModuleResources kResources = {
    kResourceLanguage, kStrings, 3, kBitmaps, 1, kDialogs, 1, &kTypeLibrary, &kVersion, &kManifest,
};

}  // namespace

const com::ModuleResources& ControlResources() {
    return kResources;
}

}  // namespace control

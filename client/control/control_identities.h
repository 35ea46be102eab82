#ifndef KESTROVIA_CONTROL_CONTROL_IDENTITIES_H
#define KESTROVIA_CONTROL_CONTROL_IDENTITIES_H

#include "platform/com/com_types.h"
#include "platform/com/guid.h"

// The COM identities of kestrovia.ocx: pages and installed containers name
// the control by these, so they never change.
namespace control {

// coclass `kestrovia`
inline constexpr com::CLSID kControlClassId = {
    0x16C321B3, 0x14D1, 0x4A71, {0xBD, 0x9D, 0x2E, 0xF3, 0xC7, 0x04, 0x07, 0x53}};
inline constexpr char kControlProgId[] = "KESTROVIA.kestroviaCtrl.1";

inline constexpr com::CLSID kPropPageClassId = {
    0xA544E75C, 0xFF15, 0x49AE, {0xAF, 0x62, 0x7C, 0x57, 0x7C, 0x6F, 0x6F, 0x2D}};
// Given to the page's class factory; never written to the registry.
inline constexpr char kPropPageProgId[] = "KESTROVIA.kestroviaPropPage.1";

// type library `kestroviaLib` 1.0
inline constexpr com::GUID kTypeLibId = {
    0xD34E4AE1, 0x5D8C, 0x44BB, {0xB8, 0x29, 0x81, 0x04, 0x1B, 0x3A, 0x98, 0xB4}};
inline constexpr com::WORD kTypeLibMajor = 1;
inline constexpr com::WORD kTypeLibMinor = 0;

// dispatch interface `_Dkestrovia` and event interface `_DkestroviaEvents`
inline constexpr com::IID kDispatchIid = {
    0xA3DFDD48, 0xA9FF, 0x49AF, {0x9C, 0x20, 0xC0, 0x94, 0xDF, 0xB6, 0x2D, 0x6D}};
inline constexpr com::IID kEventIid = {
    0xD6B469EF, 0x319B, 0x49D6, {0xB6, 0x90, 0x09, 0xF5, 0x1D, 0xCB, 0x89, 0x9D}};

// Persisted control version 1.0: major in the high word, minor in the low.
inline constexpr com::DWORD kControlVersion = 0x10000;

// OLEMISC_SETCLIENTSITEFIRST | ACTIVATEWHENVISIBLE | INSIDEOUT |
// CANTLINKINSIDE | RECOMPOSEONRESIZE
inline constexpr com::DWORD kMiscStatus = 0x20191;

}  // namespace control

#endif

#ifndef KESTROVIA_PLATFORM_COM_MODULE_RESOURCES_H
#define KESTROVIA_PLATFORM_COM_MODULE_RESOURCES_H

#include "platform/com/com_types.h"
#include "platform/com/device_context.h"
#include "platform/com/ole_interfaces.h"
#include "platform/com/type_library_description.h"

#include <cstddef>
#include <cstdint>

// A module's resources as data of the module itself, in place of the
// resource section of a Windows module: plain aggregates of constants, so
// they exist before any code of the module runs. Texts are UTF-8.
namespace com {

struct StringResource {
    UINT id;
    const char* text;
};

// A palette bitmap: `indices` holds one palette index per pixel, rows from
// the top.
struct BitmapResource {
    UINT id;
    int width;
    int height;
    int bits_per_pixel;
    const COLORREF* palette;
    std::size_t palette_size;
    const std::uint8_t* indices;
};

struct VersionResource {
    WORD file_version[4];
    WORD product_version[4];
    WORD language;  // 0x0804, Chinese (PRC)
    WORD codepage;  // 1200, Unicode
    const char* company_name;
    const char* file_description;
    const char* internal_name;
    const char* legal_copyright;
    const char* original_filename;
    const char* product_name;
};

// The settings the module's manifest states (the manifest is not in the
// language of the other resources).
struct ManifestResource {
    const char* execution_level;  // "asInvoker"
    bool dpi_aware;
};

struct ModuleResources {
    WORD language;
    const StringResource* strings;
    std::size_t string_count;
    const BitmapResource* bitmaps;
    std::size_t bitmap_count;
    const DialogTemplate* dialogs;
    std::size_t dialog_count;
    const TypeLibraryDescription* type_library;  // type library resource 1
    const VersionResource* version;
    const ManifestResource* manifest;
};

}  // namespace com

#endif

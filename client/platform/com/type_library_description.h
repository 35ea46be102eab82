#ifndef KESTROVIA_PLATFORM_COM_TYPE_LIBRARY_DESCRIPTION_H
#define KESTROVIA_PLATFORM_COM_TYPE_LIBRARY_DESCRIPTION_H

#include "platform/com/com_types.h"
#include "platform/com/guid.h"
#include "platform/com/type_info.h"

#include <cstddef>

// A type library as data of the module that carries it (the compiled form
// that a module embeds as its type library resource). Plain aggregates of
// constants, so a module's description is built before any code of it runs.
namespace com {

struct FunctionDescription {
    DISPID memid;
    const char* name;
};

struct ImplementedType {
    const GUID* iid;
    int flags;  // IMPLTYPEFLAG_*
};

struct TypeDescription {
    TYPEKIND kind;
    const char* name;
    GUID guid;
    const FunctionDescription* functions;
    std::size_t function_count;
    const ImplementedType* implemented;
    std::size_t implemented_count;
};

struct TypeLibraryDescription {
    GUID libid;
    const char* name;
    WORD major;
    WORD minor;
    LCID lcid;
    WORD flags;
    const TypeDescription* types;
    std::size_t type_count;
};

}  // namespace com

#endif

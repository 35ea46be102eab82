#include "platform/com/prop_exchange.h"

namespace com {

BOOL PX_ULong(CPropExchange* px, const char* name, ULONG& value, ULONG default_value) {
    if (px->IsLoading()) {
        ULONG stored = 0;
        value = px->Bag() != nullptr && SUCCEEDED(px->Bag()->Read(name, &stored)) ? stored : default_value;
        return TRUE;
    }
    return px->Bag() != nullptr && SUCCEEDED(px->Bag()->Write(name, value)) ? TRUE : FALSE;
}

}  // namespace com

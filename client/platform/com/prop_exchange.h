#ifndef KESTROVIA_PLATFORM_COM_PROP_EXCHANGE_H
#define KESTROVIA_PLATFORM_COM_PROP_EXCHANGE_H

#include "platform/com/ole_interfaces.h"

namespace com {

// One exchange of a control's persisted properties with a property bag:
// loading reads each property from the bag (its default where the bag has
// none), saving writes it. A reset (no bag, loading) gives every default.
class CPropExchange {
public:
    CPropExchange(IPropertyBag* bag, bool loading) : bag_(bag), loading_(loading) {}

    BOOL IsLoading() const { return loading_ ? TRUE : FALSE; }
    IPropertyBag* Bag() const { return bag_; }

private:
    IPropertyBag* bag_;
    bool loading_;
};

// PX_ULong: exchanges `value` as property `name`; FALSE when the bag refuses
// a write.
BOOL PX_ULong(CPropExchange* px, const char* name, ULONG& value, ULONG default_value);

}  // namespace com

#endif

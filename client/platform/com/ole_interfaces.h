#ifndef KESTROVIA_PLATFORM_COM_OLE_INTERFACES_H
#define KESTROVIA_PLATFORM_COM_OLE_INTERFACES_H

#include "platform/com/device_context.h"
#include "platform/com/rect.h"
#include "platform/com/unknown.h"

#include <string>

// The few OLE interfaces between a container and a control, each with only
// the calls that a container of this control makes. They are pure
// interfaces, kept together as the system's header keeps them.
namespace com {

class ITypeInfo;

// The standard verbs.
constexpr LONG OLEIVERB_PRIMARY = 0;
constexpr LONG OLEIVERB_PROPERTIES = -7;

// The container's side of an embedded control.
class IOleControlSite : public IUnknown {
public:
    // The container shows the control's property pages; it asks the control
    // for them through ISpecifyPropertyPages.
    virtual HRESULT ShowPropertyFrame() = 0;
};

constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD USERCLASSTYPE_FULL = 1;

// An embedded object: the verbs its container may ask it to carry out, the
// name it shows for the object's type and how it wants to be embedded.
class IOleObject : public IUnknown {
public:
    virtual HRESULT DoVerb(LONG verb, IOleControlSite* site) = 0;
    // UTF-8 here (OLECHAR text on Windows).
    virtual HRESULT GetUserType(DWORD form, std::string* name) = 0;
    virtual HRESULT GetMiscStatus(DWORD aspect, DWORD* status) = 0;
};

// Drawing the object into a device context given by the container.
class IViewObject : public IUnknown {
public:
    virtual HRESULT Draw(DWORD aspect, CDC* dc, const CRect* bounds) = 0;
};

// The coclass description of an object, so a container can find its
// default and source (event) interfaces.
class IProvideClassInfo : public IUnknown {
public:
    virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;
};

// A counted array of class ids; the callee's array, valid as long as the
// object that gave it.
struct CAUUID {
    ULONG cElems = 0;
    const GUID* pElems = nullptr;
};

class ISpecifyPropertyPages : public IUnknown {
public:
    virtual HRESULT GetPages(CAUUID* pages) = 0;
};

// A dialog template as the page's resource describes it.
struct DialogText {
    int x, y, cx, cy;
    const char* text;  // UTF-8
};
struct DialogTemplate {
    unsigned id;
    bool child;
    int cx, cy;  // dialog units
    const char* font;
    int point_size;
    const DialogText* texts;
    unsigned text_count;
};

struct PROPPAGEINFO {
    std::string title;  // UTF-8
    int cx = 0;         // dialog units
    int cy = 0;
    const DialogTemplate* dialog = nullptr;
};

class IPropertyPage : public IUnknown {
public:
    virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
    // Copies what the page shows into the objects it edits.
    virtual HRESULT Apply() = 0;
};

// Named unsigned values, the only kind of persisted property here.
class IPropertyBag : public IUnknown {
public:
    // E_INVALIDARG when the bag holds no value `name`.
    virtual HRESULT Read(const char* name, ULONG* value) = 0;
    virtual HRESULT Write(const char* name, ULONG value) = 0;
};

class IPersistPropertyBag : public IUnknown {
public:
    virtual HRESULT InitNew() = 0;
    virtual HRESULT Load(IPropertyBag* bag) = 0;
    virtual HRESULT Save(IPropertyBag* bag, BOOL clear_dirty, BOOL save_all) = 0;
};

}  // namespace com

#endif

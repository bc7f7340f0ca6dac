/*
 * Implements tree nodes that own their children and a list of typed properties, some of them
 * backed by a storage driver. AddProperty fixes a property's type, length and storage ID, and
 * either loads the stored value or registers a default. Later getters and setters find the
 * property by name and type, work on the copy in memory, and go through ReadStored and WriteStored
 * to reach the driver. Integers cross that border as four bytes, so each path that touches storage
 * must use EncodeInt or DecodeInt.
 */
#include "lib/menu/xml_element.h"

#include "lib/base/storage_driver.h"
#include "os/log.h"

#include <string.h>
#include <strings.h>

namespace {

// High byte first, whatever the processor's own order: 258 becomes 0, 0, 1, 2. Changing the order
// would make values already stored unreadable.
void EncodeInt(int32_t value, uint8_t* out)
{
    uint32_t v = static_cast<uint32_t>(value);
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

int32_t DecodeInt(const uint8_t* in)
{
    // Each byte is widened to unsigned before the shift; otherwise a high byte of 128 or more
    // would be shifted into the sign bit of an int.
    uint32_t v = (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16)
        | (static_cast<uint32_t>(in[2]) << 8) | static_cast<uint32_t>(in[3]);
    return static_cast<int32_t>(v);
}

// Null gives an empty string, so the result is never null. The caller owns it and frees it with
// delete[].
char* CopyText(const char* text)
{
    size_t len = text ? strlen(text) : 0;
    char* copy = new char[len + 1];
    if (len)
        memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

// Compares no more than the kNameSize characters AddProperty keeps, so a longer name still finds
// its shortened entry. Two names that differ only after that point count as the same.
bool SameName(const char* a, const char* b)
{
    return strncmp(a, b, XMLElementData::kNameSize) == 0;
}

} // namespace

// ID -1 means the property has no place in storage.
XMLElementData::XMLElementData()
    : _Property(XMLPropertyType::Other)
    , _PropertyName {}
    , _Data {}
    , _Length(0)
    , ID(-1)
    , MustReadFromStorage(false)
    , MustWriteToFile(false)
{
}

XMLElementData::~XMLElementData()
{
    // _Property tells which member of _Data holds an owned array, so it must not change after the
    // data is allocated.
    if (_Property == XMLPropertyType::String)
        delete[] _Data.String;
    else if (_Property == XMLPropertyType::Array)
        delete[] _Data.Array;
}

XMLElement::XMLElement(StorageDriver* sd)
    : _PropList(new LinkedList<XMLElementData*>)
    , _Childlist(new LinkedList<XMLElement*>)
    , _ElementName {}
    , _Title(nullptr)
    , _sd(sd)
    , _ChildrenVolatile(false)
    , _Child(0)
{
    _name = _ElementName;
    _ReferencedCount = 1;
    _element_id = kElementId;
}

XMLElement::~XMLElement()
{
    // The lists free only their nodes, so the properties and children are deleted first. Deleting
    // a child runs this destructor for its whole branch.
    for (_PropList->Reset(); !_PropList->AtEnd(); _PropList->GoNext())
        delete _PropList->GetCurrent();
    for (_Childlist->Reset(); !_Childlist->AtEnd(); _Childlist->GoNext())
        delete _Childlist->GetCurrent();
    delete _PropList;
    delete _Childlist;
    delete[] _Title;
}

Element* XMLElement::GetChild(int pos)
{
    return (*_Childlist)[pos];
}

int XMLElement::GetChildCount()
{
    return _Childlist->Length();
}

// Takes ownership of child, which must come from new. Add it before its properties: AddProperty
// looks at the parent's ChildrenVolatile flag only while a property is being added.
void XMLElement::AddChild(XMLElement* child)
{
    if (!child)
        return;
    child->SetParent(this);
    _Childlist->PushToBack(child);
}

void XMLElement::SetName(const char* name)
{
    // Copied before the old title is freed, so name may point into the current title. Pointers
    // obtained earlier from GetName no longer hold after a rename.
    char* copy = CopyText(name);
    delete[] _Title;
    _Title = copy;
    _name = _Title;
}

// The type is part of the key, so an Int and a Bool may share a name. AddProperty pushes to the
// front, so of two equal entries the newer one is found.
XMLElementData* XMLElement::FindProperty(const char* name, XMLPropertyType type)
{
    if (!name)
        return nullptr;
    // Walks the nodes directly: a lookup leaves the list's cursor alone.
    for (LinkedItem<XMLElementData*>* item = _PropList->Root; item; item = item->Next) {
        XMLElementData* p = item->Data;
        if (p->_Property == type && SameName(p->_PropertyName, name))
            return p;
    }
    return nullptr;
}

bool XMLElement::AddProperty(const char* ProName, XMLPropertyType type, const void* value, int ID, int Len,
    const uint8_t* Savedata, bool ReadFromStorage, bool DirectWrite, bool /*Debug*/)
{
    if (!ProName || !ProName[0])
        return false;
    // Storage needs a driver, an ID and a type other than String; strings stay in memory.
    bool persisted = _sd && ID != -1 && type != XMLPropertyType::String;
    int length = 0;
    switch (type) {
    case XMLPropertyType::Bool:
        length = 1;
        break;
    case XMLPropertyType::Int:
        length = 4;
        break;
    case XMLPropertyType::Array:
        length = Len;
        if (length < 1 || (length > 0 && !value))
            return false;
        break;
    case XMLPropertyType::String:
        break;
    case XMLPropertyType::Other:
        return false;
    }
    // Stored values pass through fixed buffers of kMaxStoredLength bytes here and in GetByteArray,
    // so this limit keeps the copies inside them. Arrays kept only in memory may be longer.
    if (persisted && length > XMLElementData::kMaxStoredLength) {
        os::log("Error:: property %s of %d bytes cannot be stored (at most %d)", ProName, length,
            XMLElementData::kMaxStoredLength);
        return false;
    }

    XMLElementData* p = new XMLElementData;
    strncpy(p->_PropertyName, ProName, XMLElementData::kNameSize);
    p->_PropertyName[XMLElementData::kNameSize] = '\0';
    p->_Property = type;
    p->_Length = length;
    p->ID = persisted ? ID : -1;
    p->MustReadFromStorage = ReadFromStorage;
    p->MustWriteToFile = DirectWrite;
    // A parent whose children are volatile makes its children's properties be read from storage
    // again on each get.
    if (!ReadFromStorage && _parent) {
        bool volatileChildren = false;
        if (_parent->GetBoolProperty("ChildrenVolatile", &volatileChildren) && volatileChildren)
            p->MustReadFromStorage = true;
    }

    // The bytes handed to AddSetting if the driver has no entry yet, in stored form: an Int value
    // of 258 is put here as 0, 0, 1, 2.
    uint8_t defaults[XMLElementData::kMaxStoredLength] = {};
    switch (type) {
    case XMLPropertyType::String:
        p->_Data.String = CopyText(static_cast<const char*>(value));
        p->_Length = static_cast<int>(strlen(p->_Data.String));
        break;
    case XMLPropertyType::Bool:
        p->_Data.Bool = (value && *static_cast<const bool*>(value)) ? 1 : 0;
        defaults[0] = p->_Data.Bool;
        break;
    case XMLPropertyType::Int:
        p->_Data.Int = value ? *static_cast<const int32_t*>(value) : 0;
        EncodeInt(p->_Data.Int, defaults);
        break;
    case XMLPropertyType::Array:
        p->_Data.Array = new uint8_t[length];
        memcpy(p->_Data.Array, value, static_cast<size_t>(length));
        if (persisted)
            memcpy(defaults, value, static_cast<size_t>(length));
        break;
    case XMLPropertyType::Other:
        break;
    }
    // Savedata replaces the value as the stored default. It must hold length bytes in stored form,
    // which for an Int means high byte first.
    if (Savedata && persisted)
        memcpy(defaults, Savedata, static_cast<size_t>(length));

    if (persisted) {
        uint32_t id = static_cast<uint32_t>(ID);
        uint32_t len = static_cast<uint32_t>(length);
        uint8_t stored[XMLElementData::kMaxStoredLength] = {};
        // Virgin storage is not read at all; the setting is added straight away.
        bool add = _sd->IsVirgin();
        if (!add) {
            int r = _sd->Read(id, stored, len, p->MustReadFromStorage);
            // A negative result leads to adding the setting. A result that is neither negative nor
            // equal to length keeps the value passed in and adds nothing.
            if (r < 0)
                add = true;
            else if (r == length) {
                if (type == XMLPropertyType::Bool)
                    p->_Data.Bool = stored[0] ? 1 : 0;
                else if (type == XMLPropertyType::Int)
                    p->_Data.Int = DecodeInt(stored);
                else
                    memcpy(p->_Data.Array, stored, len);
            }
        }
        if (add)
            _sd->AddSetting(id, len, defaults, p->_PropertyName);
    }
    _PropList->Push(p);
    return true;
}

// buf must have room for _Length bytes. False covers both a property that is not reread and a
// failed read, so the getters test the same condition first to tell the two apart.
bool XMLElement::ReadStored(XMLElementData* p, uint8_t* buf)
{
    if (!p->MustReadFromStorage || p->ID == -1 || !_sd)
        return false;
    int r = _sd->Read(static_cast<uint32_t>(p->ID), buf, static_cast<uint32_t>(p->_Length), true);
    return r == p->_Length;
}

bool XMLElement::WriteStored(XMLElementData* p, const uint8_t* buf)
{
    // A property kept only in memory has nothing to write, which counts as success.
    if (p->ID == -1 || !_sd)
        return true;
    uint32_t id = static_cast<uint32_t>(p->ID);
    uint32_t len = static_cast<uint32_t>(p->_Length);
    void* data = const_cast<uint8_t*>(buf);
    // MustWriteToFile, set from DirectWrite in AddProperty, picks the driver call. Either one must
    // report exactly _Length bytes for the setter to succeed.
    int written = p->MustWriteToFile ? _sd->WriteDirect(id, data, len) : _sd->Write(id, data, len);
    return written == p->_Length;
}

// Hands out the internal text, not a copy: the caller must not free it, and it lasts as long as
// the property.
bool XMLElement::GetStringProperty(const char* name, char** value)
{
    XMLElementData* p = FindProperty(name, XMLPropertyType::String);
    if (!p || !value)
        return false;
    *value = p->_Data.String;
    return true;
}

// Only the element's name can be set, matched without regard to case; text added through
// AddProperty is left unchanged.
bool XMLElement::SetStringProperty(const char* name, char* value)
{
    if (name && value && strcasecmp(name, "name") == 0) {
        SetName(value);
        return true;
    }
    os::log("Error:: XMLElement::SetStringProperty failed - %s", name ? name : "(null)");
    return false;
}

bool XMLElement::GetBoolProperty(const char* name, bool* value)
{
    if (!name || !value)
        return false;
    // Answered from a field before the property list is searched; AddProperty on a child asks its
    // parent this way.
    if (strcmp(name, "ChildrenVolatile") == 0) {
        *value = _ChildrenVolatile;
        return true;
    }
    XMLElementData* p = FindProperty(name, XMLPropertyType::Bool);
    if (!p)
        return false;
    if (p->MustReadFromStorage && p->ID != -1 && _sd) {
        uint8_t stored = 0;
        // A failed read returns false and leaves *value and the copy in memory as they were.
        if (!ReadStored(p, &stored))
            return false;
        p->_Data.Bool = stored ? 1 : 0;
    }
    *value = p->_Data.Bool != 0;
    return true;
}

bool XMLElement::SetBoolProperty(const char* name, bool value)
{
    if (name && strcmp(name, "ChildrenVolatile") == 0) {
        _ChildrenVolatile = value;
        return true;
    }
    XMLElementData* p = FindProperty(name, XMLPropertyType::Bool);
    if (!p) {
        os::log("Error:: XMLElement::SetBoolProperty failed - %s", name ? name : "(null)");
        return false;
    }
    p->_Data.Bool = value ? 1 : 0;
    return WriteStored(p, &p->_Data.Bool);
}

bool XMLElement::GetIntProperty(const char* name, int* value)
{
    if (!name || !value)
        return false;
    // This is the number last set through SetIntProperty, not the length of the child list, which
    // GetChildCount reports.
    if (strcmp(name, "childcount") == 0) {
        *value = _Child;
        return true;
    }
    XMLElementData* p = FindProperty(name, XMLPropertyType::Int);
    if (!p)
        return false;
    if (p->MustReadFromStorage && p->ID != -1 && _sd) {
        uint8_t stored[4];
        if (!ReadStored(p, stored))
            return false;
        p->_Data.Int = DecodeInt(stored);
    }
    *value = p->_Data.Int;
    return true;
}

bool XMLElement::SetIntProperty(const char* name, int value)
{
    if (name && strcmp(name, "childcount") == 0) {
        _Child = value;
        return true;
    }
    XMLElementData* p = FindProperty(name, XMLPropertyType::Int);
    if (!p) {
        os::log("Error:: XMLElement::SetIntProperty failed - %s", name ? name : "(null)");
        return false;
    }
    // Memory is updated before storage, so false from WriteStored means the write failed, not that
    // the old value is still in place.
    p->_Data.Int = value;
    uint8_t bytes[4];
    EncodeInt(value, bytes);
    return WriteStored(p, bytes);
}

bool XMLElement::GetByteArray(const char* name, uint8_t* value, int len)
{
    XMLElementData* p = FindProperty(name, XMLPropertyType::Array);
    if (!p || !value)
        return false;
    // The length must match exactly: asking for 4 bytes of a 6-byte array fails instead of giving
    // a part.
    if (len != p->_Length) {
        os::log(
            "Error:: XMLElement::GetByteArray %s: %d bytes asked, the array has %d", name, len, p->_Length);
        return false;
    }
    if (p->MustReadFromStorage && p->ID != -1 && _sd) {
        // Large enough because an ID other than -1 means AddProperty has checked the length.
        // Reading here first keeps a failed read from disturbing the array.
        uint8_t stored[XMLElementData::kMaxStoredLength];
        if (!ReadStored(p, stored))
            return false;
        memcpy(p->_Data.Array, stored, static_cast<size_t>(len));
    }
    memcpy(value, p->_Data.Array, static_cast<size_t>(len));
    return true;
}

bool XMLElement::SetByteArray(const char* name, uint8_t* value, int len)
{
    XMLElementData* p = FindProperty(name, XMLPropertyType::Array);
    if (!p || !value)
        return false;
    // An array keeps the length it was added with, since its memory and its stored entry were both
    // sized then.
    if (len != p->_Length) {
        os::log(
            "Error:: XMLElement::SetByteArray %s: %d bytes given, the array has %d", name, len, p->_Length);
        return false;
    }
    memcpy(p->_Data.Array, value, static_cast<size_t>(len));
    return WriteStored(p, p->_Data.Array);
}

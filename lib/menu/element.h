#pragma once
// The base of every node of a model tree: elements loaded from model files,
// and the elements that other parts build on demand (iPod records, satellite
// channels, files of removable media).
//
// Reference counting: whoever gets an element from GetChild (of an element or
// of a model) owns one reference and gives it back with Release(). Elements
// built on demand count their live children in _ChildrenCount; an element is
// deleted when nobody references it, it is not a root and no child keeps it
// alive. Elements that live as long as their model (XMLElement) make
// Release, Attain and ChildReleased no-ops.

#include <stdint.h>

class Element {
public:
    Element();
    virtual ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    // The element's name (compared without regard to case); may be null for
    // elements that have not been named yet.
    char* GetName() const { return _name; }
    int GetElement_ID() const { return _element_id; }

    // Child at pos, with one reference for the caller; null when there is none.
    virtual Element* GetChild(int pos) = 0;
    virtual Element* GetParent() { return _parent; }
    virtual int GetChildCount() = 0;

    // Property access: true when the property exists and the value was read
    // or written. The defaults know no properties.
    virtual bool GetStringProperty(const char* name, char** value);
    virtual bool SetStringProperty(const char* name, char* value);
    virtual bool GetIntProperty(const char* name, int* value);
    virtual bool SetIntProperty(const char* name, int value);
    virtual bool GetBoolProperty(const char* name, bool* value);
    virtual bool SetBoolProperty(const char* name, bool value);
    virtual bool SetByteArray(const char* name, uint8_t* value, int len);
    virtual bool GetByteArray(const char* name, uint8_t* value, int len);

    virtual void Release();
    virtual void Attain();
    // Called by a child that deletes itself.
    virtual void ChildReleased();

protected:
    // Deletes this element when nothing keeps it alive any more; a parent
    // that it kept alive hears of it first (and may go the same way).
    void DeleteIfUnused();

    Element* _parent;
    char* _name;
    bool _Root;
    int _ChildrenCount;
    int _ReferencedCount;
    int _element_id;
};

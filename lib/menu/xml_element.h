#pragma once
// Elements loaded from model files. They live as long as their model (the
// model deletes them), so Release, Attain and ChildReleased do nothing.
//
// Properties are typed (string, bool, int, byte array) and named; a name is
// kept to its first 30 characters and looked up case-sensitively among the
// properties of the accessor's type. A later property hides an earlier one of
// the same name and type. Persisted properties carry a setting id in the
// element's storage: the file gives the default, the storage the current
// value; integers are stored as 4 bytes, most significant first, booleans
// as one byte, arrays as they are.

#include "lib/menu/element.h"
#include "lib/menu/linked_list.h"

#include <stdint.h>

class StorageDriver;

enum class XMLPropertyType { String = 0, Bool = 1, Int = 2, Array = 3, Other = 4 };

// One property of an XMLElement.
struct XMLElementData {
    static constexpr int kNameSize = 30;
    // Settings records carry at most this many bytes.
    static constexpr int kMaxStoredLength = 4;

    XMLElementData();
    ~XMLElementData();
    XMLElementData(const XMLElementData&) = delete;
    XMLElementData& operator=(const XMLElementData&) = delete;

    XMLPropertyType _Property;
    char _PropertyName[kNameSize + 1];
    union {
        char* String;
        uint8_t Bool;
        int32_t Int;
        uint8_t* Array;
    } _Data;
    // Bytes of the value: 1 (bool), 4 (int), the array's length, the text's length.
    int _Length;
    // Setting id in the storage, -1 = not persisted.
    int ID;
    // Every read goes to the storage (values that other processes change).
    bool MustReadFromStorage;
    // Writes use WriteDirect (the file is written at once).
    bool MustWriteToFile;
};

class XMLElement : public Element {
public:
    static constexpr int kElementNameSize = 30;
    // XML elements report this kind (GetElement_ID).
    static constexpr int kElementId = 4;

    // sd may be null: then no property may be persisted.
    explicit XMLElement(StorageDriver* sd);
    // Deletes the properties and the children.
    ~XMLElement() override;

    // Null for every pos outside 0 .. GetChildCount() - 1.
    Element* GetChild(int pos) override;
    int GetChildCount() override;

    bool GetStringProperty(const char* name, char** value) override;
    // Only "name" (any case) is accepted: the element takes a copy as its name.
    bool SetStringProperty(const char* name, char* value) override;
    // "childcount" is the element's position among its siblings.
    bool GetIntProperty(const char* name, int* value) override;
    bool SetIntProperty(const char* name, int value) override;
    // "ChildrenVolatile": the children's persisted properties are re-read on every access.
    bool GetBoolProperty(const char* name, bool* value) override;
    bool SetBoolProperty(const char* name, bool value) override;
    // len must be the array's length; otherwise false and nothing is copied.
    bool SetByteArray(const char* name, uint8_t* value, int len) override;
    bool GetByteArray(const char* name, uint8_t* value, int len) override;

    void Release() override { }
    void Attain() override { }
    void ChildReleased() override { }

    // Adds a property in front of the others. value points to the typed value
    // (char text, bool, int32_t, or Len bytes); Savedata, when given, is the
    // default as stored, otherwise it is encoded from value. A persisted
    // property (ID not -1, storage present) takes its value from the storage,
    // or adds its default there when the storage is virgin or lacks the id.
    // False (nothing added, storage untouched) for a persisted value longer
    // than a settings record or a property without a name.
    bool AddProperty(const char* ProName, XMLPropertyType type, const void* value, int ID, int Len,
        const uint8_t* Savedata, bool ReadFromStorage, bool DirectWrite, bool Debug);
    // Appends a child (the element takes ownership) and becomes its parent.
    void AddChild(XMLElement* child);
    void SetRoot() { _Root = true; }
    bool IsRoot() const { return _Root; }
    void SetParent(Element* parent) { _parent = parent; }
    // Keeps a copy of the whole name.
    void SetName(const char* name);

private:
    XMLElementData* FindProperty(const char* name, XMLPropertyType type);
    // Reads a persisted property's bytes into buf when it must be read from
    // the storage; true when buf holds the current value.
    bool ReadStored(XMLElementData* p, uint8_t* buf);
    bool WriteStored(XMLElementData* p, const uint8_t* buf);

    LinkedList<XMLElementData*>* _PropList;
    LinkedList<XMLElement*>* _Childlist;
    char _ElementName[kElementNameSize + 1];
    char* _Title;
    StorageDriver* _sd;
    bool _ChildrenVolatile;
    int _Child;
};

#pragma once
// The abstract model: a tree of elements with callbacks for added, updated
// and removed elements, an optional filter of supported elements, and an
// optional extended model whose root children are shown after this model's
// own root children.
//
// Navigation hands out elements with one reference each; the caller releases
// them (Element::Release). Elements examined and not handed out are released
// here. A model without a root (nothing loaded, or an empty file) answers 0
// children and no elements.

#include "lib/menu/element.h"

#include <stdint.h>

class StorageDriver;

typedef void (*ElementAddedCallback)(void* context, Element* element);
typedef void (*ElementUpdatedCallback)(void* context, Element* element);
typedef void (*ElementRemovedCallback)(void* context, Element* element);
typedef bool (*ElementSupportedCallback)(void* context, Element* element);

class Base_Model {
public:
    // All four callback contexts start as pClientContext; no supported callback.
    Base_Model(void* pClientContext, ElementAddedCallback added, ElementUpdatedCallback updated,
        ElementRemovedCallback removed, Base_Model* extended, StorageDriver* storage);
    virtual ~Base_Model();
    Base_Model(const Base_Model&) = delete;
    Base_Model& operator=(const Base_Model&) = delete;

    virtual Element* GetRootElement() = 0;
    virtual Element* GetChild(Element* e, int pos);
    virtual Element* GetChildWithName(Element* e, const char* name);
    virtual int GetChildCount(Element* e);
    // Element setters that, when they succeed, report the element to the
    // updated callback.
    virtual bool SetStringProperty(Element* e, const char* name, char* value);
    virtual bool SetIntProperty(Element* e, const char* name, int value);
    virtual bool SetBoolProperty(Element* e, const char* name, bool value);
    virtual bool SetByteArray(Element* e, const char* name, uint8_t* value, int len);
    virtual void GeneralModelAccess(void* data, int code);
    // Each replaces one callback and its context; recursive does the same on
    // the extended model (and its extended model ...).
    virtual void ReplaceElementAddedCallBack(void* context, ElementAddedCallback cb, bool recursive);
    virtual void ReplaceElementUpdatedCallBack(void* context, ElementUpdatedCallback cb, bool recursive);
    virtual void ReplaceElementRemovedCallBack(void* context, ElementRemovedCallback cb, bool recursive);
    virtual void ReplaceElementSupportedCallBack(void* context, ElementSupportedCallback cb, bool recursive);
    // True without a supported callback and for containers (bool "container").
    virtual bool IsItemSupported(Element* e);
    // Reports e to the updated callback (a menu selection).
    virtual void SelectEventOnElement(Element* e);
    // Marks the model loaded and loads the extended model.
    virtual void LoadElements();

    Base_Model* GetExtendedModel() const { return _ExtendedAccess; }
    StorageDriver* GetStorage() const { return _Storage; }
    bool IsLoaded() const { return _Loaded; }

protected:
    // e is this model's root and an extended model exists.
    bool ShowsExtendedAt(Element* e);
    // Raw children of e that pass the supported filter, counted or walked up
    // to the wanted position (the child found there is returned, not released).
    int CountSupported(Element* e);
    Element* FindSupported(Element* e, int pos, int* counted);
    // Reports e to the updated callback when done; returns done.
    bool Reported(Element* e, bool done);

    void* _pClientContext_Added;
    void* _pClientContext_Updated;
    void* _pClientContext_Removed;
    void* _pClientContext_Supported;
    ElementAddedCallback _ElementAdded;
    ElementUpdatedCallback _ElementUpdated;
    ElementRemovedCallback _ElementRemoved;
    ElementSupportedCallback _ElementSupported;
    StorageDriver* _Storage;
    bool _Loaded;
    Base_Model* _ExtendedAccess;
};

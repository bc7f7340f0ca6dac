/*
 * Presents a tree of elements in which a model's own children come first and, at the root, those
 * of an optional extended model follow, so callers see one list. Counting and access by position
 * both go through the supported filter when one is set; they must apply it alike, or counts and
 * positions drift apart. Property changes go down to the element and, if it accepts them, are
 * reported through the updated callback. Callback replacement and loading can travel down the
 * chain of extended models.
 */
#include "lib/menu/base_model.h"

#include <strings.h>

// The extended model and the storage driver are borrowed: the destructor deletes neither, so the
// extended model must outlive the use of this one.
Base_Model::Base_Model(void* pClientContext, ElementAddedCallback added, ElementUpdatedCallback updated,
    ElementRemovedCallback removed, Base_Model* extended, StorageDriver* storage)
    : _pClientContext_Added(pClientContext)
    , _pClientContext_Updated(pClientContext)
    , _pClientContext_Removed(pClientContext)
    , _pClientContext_Supported(pClientContext)
    , _ElementAdded(added)
    , _ElementUpdated(updated)
    , _ElementRemoved(removed)
    , _ElementSupported(nullptr)
    , _Storage(storage)
    , _Loaded(false)
    , _ExtendedAccess(extended)
{
}

Base_Model::~Base_Model() = default;

bool Base_Model::ShowsExtendedAt(Element* e)
{
    // Testing e first keeps a null e from matching the null root of a model with nothing loaded.
    return _ExtendedAccess && e && e == GetRootElement();
}

int Base_Model::CountSupported(Element* e)
{
    int count = 0;
    int raw = e->GetChildCount();
    for (int i = 0; i < raw; ++i) {
        Element* child = e->GetChild(i);
        if (!child)
            continue;
        if (IsItemSupported(child))
            ++count;
        child->Release();
    }
    return count;
}

// Positions count supported children only. With children A, B and C where B is unsupported, pos 1
// passes A (found becomes 1), releases B and returns C. When the walk runs out, *counted is the
// full number of supported children, which GetChild needs to continue in the extended model.
Element* Base_Model::FindSupported(Element* e, int pos, int* counted)
{
    int found = 0;
    int raw = e->GetChildCount();
    for (int i = 0; i < raw; ++i) {
        Element* child = e->GetChild(i);
        if (!child)
            continue;
        if (IsItemSupported(child)) {
            if (found == pos) {
                *counted = found + 1;
                return child;
            }
            ++found;
        }
        child->Release();
    }
    *counted = found;
    return nullptr;
}

int Base_Model::GetChildCount(Element* e)
{
    if (!e)
        return 0;
    int count = _ElementSupported ? CountSupported(e) : e->GetChildCount();
    if (ShowsExtendedAt(e))
        count += _ExtendedAccess->GetChildCount(_ExtendedAccess->GetRootElement());
    return count;
}

Element* Base_Model::GetChild(Element* e, int pos)
{
    if (!e || pos < 0)
        return nullptr;
    // Becomes the number of own visible children when pos lies beyond them: with own 2, pos 3
    // turns into position 1 of the extended model.
    int own = 0;
    if (_ElementSupported) {
        Element* child = FindSupported(e, pos, &own);
        if (child)
            return child;
    } else {
        own = e->GetChildCount();
        if (pos < own)
            return e->GetChild(pos);
    }
    // With a filter, the extended model's children follow the supported ones.
    if (ShowsExtendedAt(e))
        return _ExtendedAccess->GetChild(_ExtendedAccess->GetRootElement(), pos - own);
    return nullptr;
}

// The supported filter is not consulted, so a child that GetChild hides can still be found by
// name. An own child wins over an extended one with the same name.
Element* Base_Model::GetChildWithName(Element* e, const char* name)
{
    if (!e || !name)
        return nullptr;
    int raw = e->GetChildCount();
    for (int i = 0; i < raw; ++i) {
        Element* child = e->GetChild(i);
        if (!child)
            continue;
        if (child->GetName() && strcasecmp(child->GetName(), name) == 0)
            return child;
        child->Release();
    }
    if (ShowsExtendedAt(e))
        return _ExtendedAccess->GetChildWithName(_ExtendedAccess->GetRootElement(), name);
    return nullptr;
}

bool Base_Model::SetStringProperty(Element* e, const char* name, char* value)
{
    return e && Reported(e, e->SetStringProperty(name, value));
}

bool Base_Model::SetIntProperty(Element* e, const char* name, int value)
{
    return e && Reported(e, e->SetIntProperty(name, value));
}

bool Base_Model::SetBoolProperty(Element* e, const char* name, bool value)
{
    return e && Reported(e, e->SetBoolProperty(name, value));
}

bool Base_Model::SetByteArray(Element* e, const char* name, uint8_t* value, int len)
{
    return e && Reported(e, e->SetByteArray(name, value, len));
}

// The setters pass their result as an argument, so the element has already been changed when the
// callback runs.
bool Base_Model::Reported(Element* e, bool done)
{
    if (done && _ElementUpdated)
        _ElementUpdated(_pClientContext_Updated, e);
    return done;
}

void Base_Model::GeneralModelAccess(void*, int) { }

void Base_Model::ReplaceElementAddedCallBack(void* context, ElementAddedCallback cb, bool recursive)
{
    _pClientContext_Added = context;
    _ElementAdded = cb;
    if (recursive && _ExtendedAccess)
        _ExtendedAccess->ReplaceElementAddedCallBack(context, cb, true);
}

// Context and callback change as a pair because the callback is handed this context when it is
// called.
void Base_Model::ReplaceElementUpdatedCallBack(void* context, ElementUpdatedCallback cb, bool recursive)
{
    _pClientContext_Updated = context;
    _ElementUpdated = cb;
    if (recursive && _ExtendedAccess)
        _ExtendedAccess->ReplaceElementUpdatedCallBack(context, cb, true);
}

void Base_Model::ReplaceElementRemovedCallBack(void* context, ElementRemovedCallback cb, bool recursive)
{
    _pClientContext_Removed = context;
    _ElementRemoved = cb;
    if (recursive && _ExtendedAccess)
        _ExtendedAccess->ReplaceElementRemovedCallBack(context, cb, true);
}

void Base_Model::ReplaceElementSupportedCallBack(void* context, ElementSupportedCallback cb, bool recursive)
{
    _pClientContext_Supported = context;
    _ElementSupported = cb;
    if (recursive && _ExtendedAccess)
        _ExtendedAccess->ReplaceElementSupportedCallBack(context, cb, true);
}

bool Base_Model::IsItemSupported(Element* e)
{
    if (!_ElementSupported)
        return true;
    // Stays false when the element has no such property; the callback then decides, as it does for
    // a null e.
    bool container = false;
    if (e && e->GetBoolProperty("container", &container) && container)
        return true;
    return _ElementSupported(_pClientContext_Supported, e);
}

void Base_Model::SelectEventOnElement(Element* e)
{
    if (_ElementUpdated)
        _ElementUpdated(_pClientContext_Updated, e);
}

void Base_Model::LoadElements()
{
    _Loaded = true;
    if (_ExtendedAccess)
        _ExtendedAccess->LoadElements();
}

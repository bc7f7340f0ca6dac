#include "lib/menu/element.h"

Element::Element()
    : _parent(nullptr)
    , _name(nullptr)
    , _Root(false)
    , _ChildrenCount(0)
    , _ReferencedCount(0)
    , _element_id(0)
{
}

Element::~Element() = default;

bool Element::GetStringProperty(const char*, char**)
{
    return false;
}

bool Element::SetStringProperty(const char*, char*)
{
    return false;
}

bool Element::GetIntProperty(const char*, int*)
{
    return false;
}

bool Element::SetIntProperty(const char*, int)
{
    return false;
}

bool Element::GetBoolProperty(const char*, bool*)
{
    return false;
}

bool Element::SetBoolProperty(const char*, bool)
{
    return false;
}

bool Element::SetByteArray(const char*, uint8_t*, int)
{
    return false;
}

bool Element::GetByteArray(const char*, uint8_t*, int)
{
    return false;
}

void Element::Attain()
{
    ++_ReferencedCount;
}

void Element::Release()
{
    if (_ReferencedCount > 0)
        --_ReferencedCount;
    DeleteIfUnused();
}

void Element::ChildReleased()
{
    if (_ChildrenCount > 0)
        --_ChildrenCount;
    DeleteIfUnused();
}

void Element::DeleteIfUnused()
{
    if (_ReferencedCount != 0 || _Root || _ChildrenCount != 0)
        return;
    // The parent counted this element among its live children; a parent that
    // only this child kept alive is freed along with it, so releasing the
    // last leaf of a branch frees the whole branch.
    Element* parent = _parent;
    delete this;
    if (parent)
        parent->ChildReleased();
}

/*
 * Answers the menu's questions about one tree that is joined from two sources: file elements, and
 * the items of the extended model. Each query first sorts its element by dynamic type; file
 * elements are answered from their folder and foreign ones are passed on. At the root, positions
 * below the file count belong to the folder and the rest go to the extended model, less that
 * count.
 */
#include "project/server/linux_removable_media_model.h"

#include "os/except.h"
#include "project/server/linux_file_struct_element.h"

#include <stdio.h>
#include <string.h>

LinuxRemovableMediaModel::LinuxRemovableMediaModel(void* pClientContext, ElementAddedCallback added,
    ElementUpdatedCallback updated, ElementRemovedCallback removed, Base_Model* extended)
    : Base_Model(pClientContext, added, updated, removed, extended, nullptr)
    , _root(new LinuxFileStructElement(this, "/media", "REMOVABLE MEDIA"))
    , _file_types {}
    , _file_type_count(0)
    , _root_file_count(0)
{
}

LinuxRemovableMediaModel::~LinuxRemovableMediaModel()
{
    delete _root;
}

Element* LinuxRemovableMediaModel::GetRootElement()
{
    return _root;
}

void LinuxRemovableMediaModel::GeneralModelAccess(void*, int) { }

bool LinuxRemovableMediaModel::AddFileType(const char* ext)
{
    // The length test keeps a byte for the terminator. A longer extension is refused rather than
    // cut, because IsFileType compares whole strings and a cut one would match the wrong files.
    if (!ext || _file_type_count >= kMaxFileTypes || strlen(ext) >= static_cast<size_t>(kFileTypeSize))
        return false;
    snprintf(_file_types[_file_type_count++], kFileTypeSize, "%s", ext);
    return true;
}

bool LinuxRemovableMediaModel::IsFileType(const char* ext) const
{
    for (int i = 0; i < _file_type_count; ++i)
        if (strcmp(_file_types[i], ext) == 0)
            return true;
    return false;
}

LinuxFileStructElement* LinuxRemovableMediaModel::FileElement(Element* e) const
{
    // Gives null for an element of the extended model, and also for a null e, which is how the
    // callers tell the two sources apart.
    return dynamic_cast<LinuxFileStructElement*>(e);
}

int LinuxRemovableMediaModel::ExtendedRootCount()
{
    return _ExtendedAccess ? _ExtendedAccess->GetChildCount(_ExtendedAccess->GetRootElement()) : 0;
}

int LinuxRemovableMediaModel::GetChildCount(Element* e)
{
    LinuxFileStructElement* f = FileElement(e);
    if (!f) {
        if (!_ExtendedAccess)
            global_except_handler(6, "virtual int LinuxRemovableMediaModel::GetChildCount(Element*)", 221);
        return _ExtendedAccess->GetChildCount(e);
    }
    // Devices come and go: the root's folder is read again at every count.
    if (f == _root)
        f->Forget();
    if (!f->ReadListing()) {
        f->SetIntProperty("child_count", 0);
        if (f != _root)
            return 0; // an unreadable folder has no entries
        _root_file_count = 0;
        return ExtendedRootCount();
    }
    int count = f->GetChildCount();
    if (f != _root)
        return count;
    // Only the root's count places the extended items; counting a folder
    // below must not move them.
    _root_file_count = count;
    return count + ExtendedRootCount();
}

Element* LinuxRemovableMediaModel::GetChild(Element* e, int pos)
{
    if (!e || pos < 0)
        return nullptr;
    LinuxFileStructElement* f = FileElement(e);
    if (f == _root) {
        // With three devices, position 4 of the root becomes position 1 of the extended root.
        // Forget is not called here, so fetching children one by one does not drop the listing
        // between them.
        _root_file_count = _root->GetChildCount();
        if (pos >= _root_file_count) {
            if (!_ExtendedAccess)
                return nullptr;
            return _ExtendedAccess->GetChild(_ExtendedAccess->GetRootElement(), pos - _root_file_count);
        }
    }
    if (f)
        return f->GetChild(pos);
    return _ExtendedAccess ? _ExtendedAccess->GetChild(e, pos) : nullptr;
}

Element* LinuxRemovableMediaModel::GetChildWithName(Element* e, const char* name)
{
    if (!e || !name)
        return nullptr;
    LinuxFileStructElement* f = FileElement(e);
    if (!f)
        return _ExtendedAccess ? _ExtendedAccess->GetChildWithName(e, name) : nullptr;
    Element* found = f->ChildWithName(name);
    // A device hides an extended item of the same name, and below the root the extended model is
    // not asked.
    if (found || f != _root || !_ExtendedAccess)
        return found;
    return _ExtendedAccess->GetChildWithName(_ExtendedAccess->GetRootElement(), name);
}

/*
 * Presents a folder tree on a removable medium as elements that are created on demand. A folder
 * reads its directory once, keeps only the entries worth showing, and builds a new child element
 * from an entry each time one is asked for; Forget drops the listing so that the next access reads
 * it again. Callers see names, paths, types and tag texts through string-keyed properties, most of
 * them pointing into the element's own buffers. The listing and the child count are cached
 * separately, and -1 in either means not known yet.
 */
#include "project/server/linux_file_struct_element.h"

#include "os/except.h"
#include "os/paths.h"
#include "project/server/id3_tag.h"
#include "project/server/linux_removable_media_model.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

// Counts existing elements for LiveCount; atomic, so that elements may be created and destroyed on
// different threads.
std::atomic<int> g_live {0};

// Property names and extensions are compared without regard to case, so "Title" and "title" are
// the same property.
bool same(const char* a, const char* b)
{
    return strcasecmp(a, b) == 0;
}

void copy_text(char* out, int size, const char* in)
{
    snprintf(out, static_cast<size_t>(size), "%s", in);
}

// True for '.' and "..", which every folder lists and nobody shows.
bool is_dot_entry(const char* name)
{
    // Only the first character is tested, so every name that starts with a dot is left out of
    // listings.
    return name[0] == '.';
}

} // namespace

// Builds the root of a tree. Its path is taken as given, and children inherit the model from it,
// which they need to judge file types.
LinuxFileStructElement::LinuxFileStructElement(LinuxRemovableMediaModel* model, const char* path, const char* name)
    : _model(model)
    , _fullpath {}
    , _path {}
    , _filename {}
    , _ext {}
    , _child_count(-1)
    , _child(0)
    , _container(true)
    , _tag(nullptr)
    , _valid(true)
    , _entries(nullptr)
    , _entry_count(-1)
{
    ++g_live;
    _element_id = 1;
    _Root = true;
    _ReferencedCount = 1;
    copy_text(_fullpath, kPathSize, path);
    copy_text(_filename, kNameSize, name);
    copy_text(_ext, kExtSize, "FOLDER");
    _name = _filename;
}

// Builds a child from a directory entry, copying all it needs, so the element outlives the
// parent's listing. Where a path or name does not fit, the element stays in existence but is
// marked invalid, and such an element lists no children and reads no tag.
LinuxFileStructElement::LinuxFileStructElement(Element* parent, int position, const dirent* entry)
    : _model(nullptr)
    , _fullpath {}
    , _path {}
    , _filename {}
    , _ext {}
    , _child_count(-1)
    , _child(position)
    , _container(false)
    , _tag(nullptr)
    , _valid(true)
    , _entries(nullptr)
    , _entry_count(-1)
{
    if (!entry)
        global_except_handler(6, "LinuxFileStructElement::LinuxFileStructElement(Element*, int, dirent*)", 53);
    ++g_live;
    _element_id = 1;
    _ReferencedCount = 1;
    _name = _filename;
    LinuxFileStructElement* up = dynamic_cast<LinuxFileStructElement*>(parent);
    // The parent counts this element as a live child for as long as it
    // exists, valid or not, so that deleting it gives back exactly what was
    // taken and a parent is never freed under a live child.
    if (up) {
        _model = up->_model;
        _parent = up;
        ++up->_ChildrenCount;
    }
    const char* parent_path = up ? up->_fullpath : "";
    size_t parent_len = strlen(parent_path);
    size_t name_len = strlen(entry->d_name);
    if (parent_len >= static_cast<size_t>(kPathSize)) {
        _valid = false;
        return;
    }
    memcpy(_path, parent_path, parent_len + 1);
    // The 1 is the slash, and the test uses >= to leave room for the terminating zero:
    // "/media/usb" with "song.mp3" makes 10 + 1 + 8 = 19 characters and needs 20 bytes.
    if (parent_len + 1 + name_len >= static_cast<size_t>(kPathSize)) {
        _valid = false;
        return;
    }
    memcpy(_fullpath, _path, parent_len);
    _fullpath[parent_len] = '/';
    memcpy(_fullpath + parent_len + 1, entry->d_name, name_len + 1);
    if (name_len >= static_cast<size_t>(kNameSize)) {
        _valid = false;
        return;
    }
    // The path keeps the raw bytes, which are needed to open the file, and only the name for
    // display is converted.
    Latin1ToUtf8(entry->d_name, _filename, kNameSize);
    // Some file systems do not report a type. Such an entry is treated as a folder, as in Shown,
    // and has no children if it cannot be read as one.
    if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) {
        copy_text(_ext, kExtSize, "FOLDER");
        _container = true;
    } else {
        FileExtension(entry->d_name, _ext, kExtSize);
    }
}

LinuxFileStructElement::~LinuxFileStructElement()
{
    FreeListing();
    delete _tag;
    --g_live;
}

int LinuxFileStructElement::LiveCount()
{
    return g_live.load();
}

// Only three-letter extensions are passed on: "song.mp3" gives "mp3", "song.flac" gives "UNKNOWN",
// "README" gives "EXECUTABLE". The dot test comes first, so ".abc" is "HIDDEN" and not "abc".
void LinuxFileStructElement::FileExtension(const char* name, char* ext, int size)
{
    const char* dot = strrchr(name, '.');
    if (name[0] == '.')
        copy_text(ext, size, "HIDDEN");
    else if (!dot)
        copy_text(ext, size, "EXECUTABLE");
    else if (strlen(dot + 1) != 3)
        copy_text(ext, size, "UNKNOWN");
    else
        copy_text(ext, size, dot + 1);
}

void LinuxFileStructElement::Latin1ToUtf8(const char* in, char* out, int size)
{
    int len = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p; ++p) {
        int need = *p >= 0x80 ? 2 : 1;
        if (len + need > size - 1)
            break; // never half a character
        if (need == 2) {
            // Characters from 0x80 up become two bytes, the top two bits in the first and the low
            // six in the second: 0xE9 turns into 0xC3 0xA9.
            out[len++] = static_cast<char>(0xC0 + (*p >> 6));
            out[len++] = static_cast<char>(0x80 + (*p & 0x3F));
        } else {
            out[len++] = static_cast<char>(*p);
        }
    }
    out[len] = '\0';
}

// scandir allocates each entry and the array separately, so both are freed. Setting the count back
// to -1 makes the next ReadListing go to the directory again.
void LinuxFileStructElement::FreeListing()
{
    if (_entries) {
        for (int i = 0; i < _entry_count; ++i)
            free(_entries[i]);
        free(_entries);
    }
    _entries = nullptr;
    _entry_count = -1;
}

// Both caches go together; children already handed out keep their own copies and the position they
// were made with.
void LinuxFileStructElement::Forget()
{
    FreeListing();
    _child_count = -1;
}

bool LinuxFileStructElement::Shown(const dirent* entry) const
{
    if (is_dot_entry(entry->d_name))
        return false;
    if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)
        return true;
    if (entry->d_type != DT_REG)
        return false;
    // Placeholder words are refused before the model is asked, and without a model no file is
    // shown.
    char ext[kExtSize];
    FileExtension(entry->d_name, ext, kExtSize);
    if (same(ext, "EXECUTABLE") || same(ext, "UNKNOWN"))
        return false;
    return _model && _model->IsFileType(ext);
}

// Succeeds at once if a listing is held, even an empty one. A failed read is not remembered here,
// so the next call tries again.
bool LinuxFileStructElement::ReadListing()
{
    if (_entry_count >= 0)
        return true;
    if (!_valid || !_container)
        return false;
    std::string host = os::fixed_path(_fullpath);
    dirent** list = nullptr;
    int n = scandir(host.c_str(), &list, nullptr, alphasort);
    if (n < 0)
        return false;
    // Only the shown entries are kept, so positions index the listing directly.
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        // Kept entries move forward in the same array, which works because kept never exceeds i.
        // Refused ones are freed here, since FreeListing goes only as far as the kept count.
        if (Shown(list[i]))
            list[kept++] = list[i];
        else
            free(list[i]);
    }
    _entries = list;
    _entry_count = kept;
    return true;
}

// The first call may read the directory. Its result, including 0 after a failed read, stays until
// Forget or a new value through SetIntProperty.
int LinuxFileStructElement::GetChildCount()
{
    if (_child_count < 0) {
        // A folder that cannot be read has no entries.
        _child_count = ReadListing() ? _entry_count : 0;
    }
    return _child_count;
}

Element* LinuxFileStructElement::GetChild(int pos)
{
    if (pos < 0 || !ReadListing() || pos >= _entry_count)
        return nullptr;
    // Each call makes a new element with a reference count of 1, even for the same position, and
    // the caller has to release it.
    return new LinuxFileStructElement(this, pos, _entries[pos]);
}

LinuxFileStructElement* LinuxFileStructElement::ChildWithName(const char* name)
{
    if (!name || !ReadListing())
        return nullptr;
    // Compares the raw directory name, not the converted one, so a name with bytes from 0x80 up
    // must be given as it is on the medium.
    for (int i = 0; i < _entry_count; ++i)
        if (strcmp(_entries[i]->d_name, name) == 0)
            return new LinuxFileStructElement(this, i, _entries[i]);
    return nullptr;
}

const id3_texts* LinuxFileStructElement::Tag()
{
    // The file is read on the first request only. The texts are emptied beforehand, so an invalid
    // element gives empty texts, and that result is kept as well.
    if (!_tag) {
        _tag = new id3_texts;
        _tag->title[0] = _tag->artist[0] = _tag->album[0] = '\0';
        if (_valid)
            id3_read_tag_from_file(os::fixed_path(_fullpath).c_str(), _tag);
    }
    return _tag;
}

// The pointers handed out belong to the element or are constant strings, so callers must neither
// free nor change them, nor use them after the element is gone.
bool LinuxFileStructElement::GetStringProperty(const char* name, char** value)
{
    if (!name || !value)
        return false;
    if (same(name, "ext"))
        *value = _ext;
    else if (same(name, "type"))
        *value = const_cast<char*>("filestruct");
    else if (same(name, "path"))
        *value = _path;
    else if (same(name, "filename"))
        *value = _filename;
    else if (same(name, "fullpath"))
        *value = _fullpath;
    else if (same(name, "itemtype"))
        *value = const_cast<char*>(_container ? "MENU_ITEM_FUNCTION_SUBMENU" : "MENU_ITEM_FUNCTION_STANDARD");
    else if (same(name, "Title") || same(name, "Artist") || same(name, "Album")) {
        // Folders have no tag, so these names count as unknown for them. A file without the text
        // returns true with a null value instead.
        if (_container)
            return false;
        const id3_texts* tag = Tag();
        char* text = const_cast<char*>(
            same(name, "Title") ? tag->title : same(name, "Artist") ? tag->artist : tag->album);
        *value = text[0] ? text : nullptr;
    } else
        return false;
    return true;
}

bool LinuxFileStructElement::GetBoolProperty(const char* name, bool* value)
{
    if (!name || !value)
        return false;
    if (same(name, "container"))
        *value = _container;
    else if (same(name, "child_count"))
        *value = GetChildCount() != 0;
    else if (same(name, "Valid Element"))
        *value = _valid;
    else
        return false;
    return true;
}

bool LinuxFileStructElement::GetIntProperty(const char* name, int* value)
{
    if (!name || !value || !same(name, "child"))
        return false;
    *value = _child;
    return true;
}

bool LinuxFileStructElement::SetIntProperty(const char* name, int value)
{
    if (!name || !same(name, "child_count"))
        return false;
    // Replaces the cached count without touching the listing, so GetChild still goes by the real
    // entries. A negative value makes GetChildCount work it out again.
    _child_count = value;
    return true;
}

bool LinuxFileStructElement::SetStringProperty(const char*, char*)
{
    return false;
}

bool LinuxFileStructElement::SetBoolProperty(const char*, bool)
{
    return false;
}

bool LinuxFileStructElement::SetByteArray(const char*, uint8_t*, int)
{
    return false;
}

bool LinuxFileStructElement::GetByteArray(const char*, uint8_t*, int)
{
    return false;
}

void LinuxFileStructElement::Release()
{
    Element::Release();
}

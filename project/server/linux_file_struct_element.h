#pragma once
// One entry of the removable media: a device folder under "/media", a folder
// or an audio file below it. Elements are built on demand by
// LinuxRemovableMediaModel from the file system and reference-counted: each
// holds its parent alive while it lives (the parent counts it among its live
// children from construction to deletion, whether the entry was valid or not).
//
// Paths are unit paths ("/media/sda1/x.mp3"); the host path (os::fixed_path)
// is formed only where a folder is listed or a file opened.

#include "lib/menu/element.h"

#include <dirent.h>

class LinuxRemovableMediaModel;
struct id3_texts;

class LinuxFileStructElement : public Element {
public:
    static constexpr int kPathSize = 350; // paths up to 349 characters
    static constexpr int kNameSize = 200; // names up to 199 bytes (UTF-8)
    static constexpr int kExtSize = 12;

    // The root: a container named `name` for the folder `path`.
    LinuxFileStructElement(LinuxRemovableMediaModel* model, const char* path, const char* name);
    // The entry at `position` among the shown entries of parent's folder.
    LinuxFileStructElement(Element* parent, int position, const dirent* entry);
    ~LinuxFileStructElement() override;

    Element* GetChild(int pos) override;
    int GetChildCount() override;
    bool GetStringProperty(const char* name, char** value) override;
    bool SetStringProperty(const char* name, char* value) override;
    bool GetIntProperty(const char* name, int* value) override;
    bool SetIntProperty(const char* name, int value) override;
    bool GetBoolProperty(const char* name, bool* value) override;
    bool SetBoolProperty(const char* name, bool value) override;
    bool SetByteArray(const char* name, uint8_t* value, int len) override;
    bool GetByteArray(const char* name, uint8_t* value, int len) override;
    void Release() override;

    // The shown entry called exactly `name` (raw bytes, case kept), as a new
    // element with one reference; null when there is none.
    LinuxFileStructElement* ChildWithName(const char* name);
    // Drops the folder listing and the count, so the next count reads again.
    void Forget();
    // Reads the folder when it has not been read; false when it cannot be opened.
    bool ReadListing();
    bool IsValid() const { return _valid; }
    const char* FullPath() const { return _fullpath; }

    // Elements alive in this process (roots included), for diagnostics and tests.
    static int LiveCount();

    // The extension of a file name as the menu shows it: "EXECUTABLE" without
    // '.', "HIDDEN" for a leading '.', "UNKNOWN" unless it has three characters.
    static void FileExtension(const char* name, char* ext, int size);
    // ISO 8859-1 to UTF-8, cut to size - 1 bytes at a character boundary.
    static void Latin1ToUtf8(const char* in, char* out, int size);

private:
    bool Shown(const dirent* entry) const;
    const id3_texts* Tag();
    void FreeListing();

    LinuxRemovableMediaModel* _model;
    char _fullpath[kPathSize];
    char _path[kPathSize];
    char _filename[kNameSize];
    char _ext[kExtSize];
    int _child_count;
    int _child;
    bool _container;
    id3_texts* _tag;
    bool _valid;
    dirent** _entries;
    int _entry_count;
};

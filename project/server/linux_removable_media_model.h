#pragma once
// The mounted USB storage as a model tree: the root is "/media" (one folder
// per device, mounted by the media-mount daemon), below it folders and the
// files of the registered audio types, in name order. After the devices the
// root lists the items of the extended model (the USB preferences).
//
// Used with the global lock held; it has no lock of its own.

#include "lib/menu/base_model.h"

class LinuxFileStructElement;

class LinuxRemovableMediaModel : public Base_Model {
public:
    static constexpr int kMaxFileTypes = 8;
    static constexpr int kFileTypeSize = 8; // up to 7 characters

    LinuxRemovableMediaModel(void* pClientContext, ElementAddedCallback added, ElementUpdatedCallback updated,
        ElementRemovedCallback removed, Base_Model* extended);
    ~LinuxRemovableMediaModel() override;

    Element* GetRootElement() override;
    Element* GetChild(Element* e, int pos) override;
    Element* GetChildWithName(Element* e, const char* name) override;
    int GetChildCount(Element* e) override;
    void GeneralModelAccess(void* data, int code) override;

    // Shows files with this extension (compared exactly, case included).
    bool AddFileType(const char* ext);
    bool IsFileType(const char* ext) const;

private:
    LinuxFileStructElement* FileElement(Element* e) const;
    int ExtendedRootCount();

    LinuxFileStructElement* _root;
    char _file_types[kMaxFileTypes][kFileTypeSize];
    int _file_type_count;
    int _root_file_count;
};

#pragma once
// The attached iPod's music database as a model: each element asks the iPod
// for its name and its number of children when they are needed, selects its
// record when the menu enters it, and a track plays when it is entered. The
// root lists the iPod's top-level entries, then the preference model's.

#include "lib/menu/base_model.h"
#include "lib/menu/element.h"

#include <stddef.h>
#include <stdint.h>

class IpodBrowser;

class IpodElement : public Element {
public:
    enum Kind : uint32_t {
        kRoot = 0,
        kPlaylists = 1,
        kArtists = 2,
        kAlbums = 3,
        kGenres = 4,
        kSongs = 5,
        kComposers = 6,
        kAudiobooks = 7,
        kPodcasts = 8,
        kNestedPlaylists = 9,
        kGeniusMixes = 10,
        kITunesU = 11,
        kVideos = 12,
        kLeaf = 13,
    };
    static constexpr uint32_t kWaitMs = 3000;
    static constexpr int kAttempts = 3;

    // The root, for the model.
    explicit IpodElement(IpodBrowser* browser);
    ~IpodElement() override;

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
    void Attain() override;

    uint32_t kind() const { return _kind; }
    int32_t record_index() const { return _record_index; }

private:
    IpodElement(IpodElement* parent, int pos);
    bool Describe(IpodElement* parent, int pos);
    void SetName(const char* name);
    bool AskName(uint32_t index, char* text, size_t size);
    IpodElement* Parent() const { return static_cast<IpodElement*>(_parent); }

    uint32_t _kind;
    uint32_t _position;
    uint8_t _hierarchy;
    IpodBrowser* _controller;
    uint32_t _category;
    uint8_t _selected;
    uint8_t _alpha;
    int32_t _record_index;
    int32_t _child_count;
    uint8_t _top_level_mode;
    uint8_t _translate;
    const void* _counted_for; // root: the iPod its count belongs to
};

class IpodModel : public Base_Model {
public:
    IpodModel(void* pClientContext, ElementAddedCallback added, ElementUpdatedCallback updated,
        ElementRemovedCallback removed, Base_Model* extended);
    ~IpodModel() override;

    // Stores the controller and builds the root; once.
    void AssignController(IpodBrowser* controller);
    Element* GetRootElement() override { return _root; }

private:
    IpodBrowser* _controller;
    IpodElement* _root;
};

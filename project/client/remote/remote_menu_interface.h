#pragma once
// The wired remote's menu engine, between the protocol client and the menu
// screen. At the server's top menu the list is the server's items followed
// by the root children of the current client-side model (tuner presets and
// the remote's own settings); client-side items, and the submenus and
// screens below them, are answered here without a request. Answers built
// here carry the menu screen's own id, so the screen takes them like the
// server's.
//
// Runs with the program's global lock held (menu notifications, keys and
// timers all arrive under it); no lock of its own.

#include "project/client/remote/tov_client.h"

#include <stdint.h>

class Base_Model;
class Element;
class menu_remote_view;

class RemoteMenuInterface : public TovClient {
public:
    // Local menus nest at most this deep.
    static constexpr int kStackDepth = 6;
    // Client-side labels are cut to this many characters.
    static constexpr int kMaxLabel = 40;
    // Data item labels are formatted into this many bytes.
    static constexpr int kDataLabelSize = 16;

    explicit RemoteMenuInterface(Transport* transport);

    void SetMenuScreen(menu_remote_view* screen) { _menuScreen = screen; }
    // The client-side model shown after the server's top menu; takes
    // effect at the next top menu.
    void SetCurrentModel(Base_Model* model) { _model = model; }
    Base_Model* GetCurrentModel() const { return _model; }

    bool GotoMenu(int index, uint8_t action, uint8_t argument, uint8_t id);
    bool GetMenuItemCount(uint8_t id);
    bool GetMenuItem(int index, uint8_t id);
    void RequestMenuClose() { _closeMark = true; }
    bool IsMenuClosePending() const { return _closeMark; }
    // The int "screenid" of the current client-side element.
    bool GetScreenId(int* id);

    void OnMenu(uint32_t index, uint8_t kind, uint32_t value, uint8_t id) override;
    void OnMenuItemCount(uint32_t count, uint8_t id) override;
    void OnMenuItem(uint32_t index, uint8_t flags, uint8_t kind, const char* text, uint8_t id) override;
    void OnUniqueId(uint8_t seed, uint8_t id) override;

    bool at_server_top() const { return _atTop; }
    bool local_active() const { return _local; }
    int server_item_count() const { return _serverCount; }
    int depth() const { return _depth; }

private:
    // The child an index selects: numbered among the current element's
    // children, after the server's items at the top. Null (logged) when
    // there is none. The caller releases it.
    Element* pick_child(int index, int* number);
    bool GoToSettingElement(int index);
    void go_back(uint8_t id);
    // Back to the server's top menu, releasing the local levels.
    void leave_local();
    void enter(Element* child, int index, uint8_t kind, uint8_t id);
    void answer_item(int index, uint8_t id);
    bool data_label(Element* child, char* out);
    uint8_t screen_id() const;
    void status(int index, uint8_t kind, uint8_t id);

    menu_remote_view* _menuScreen;
    bool _atTop;
    bool _local;
    int _serverCount;
    int _lastLocal;
    Base_Model* _model;
    Element* _current;
    int _stack[kStackDepth];
    int8_t _depth;
    bool _closeMark;
};

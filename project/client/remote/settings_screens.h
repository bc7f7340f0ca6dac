#pragma once
// The wired remote's overlays: the menu screen (the server's settings menus
// merged with the remote's own, item by item), the zone volume, subwoofer
// limit and mute screens, and the satellite-radio parental-code screen.
// Each draws a top and a bottom line, takes keys first while on top of the
// view stack and leaves it by release; most close themselves with a
// one-shot timer that every key restarts.
//
// Keys 5 and 6 are up and down (next item or higher value, previous item
// or lower value), 7 select, 13 menu. Everything runs under the program's
// global lock (keys, client notifications and timers arrive under it).

#include "lib/base/timer_event_handler.h"
#include "project/client/remote/remote_view.h"

#include <stdint.h>

class KP350Client;
class RemoteMenuInterface;
class timer;

class menu_remote_view : public remote_view, public focus_event_handler, public timer_event_handler {
public:
    static constexpr uint32_t kCloseTimerId = 5711;
    static constexpr uint32_t kClosePeriodMs = 12050;
    static constexpr uint32_t kFailedPauseMs = 2000;
    // The unique id until the server gives one: the server draws ids of
    // 0..127, so no answer carries it.
    static constexpr uint8_t kNoId = 0xFF;
    static constexpr int kSubLimitScreenId = 100010;
    static constexpr int kTickTitleSize = 15;
    static constexpr int kItemTextSize = 266;

    menu_remote_view(remote_view* parent, RemoteMenuInterface* menu);
    ~menu_remote_view() override;

    // The screen that screen id 100010 shows; returns true.
    bool link_sub_limit_screen(remote_view* screen);
    void unique_id(uint8_t seed, uint8_t id);
    uint8_t get_unique_id() const { return _uniqueId; }
    uint8_t get_request_seed() const { return _seed; }
    void menu_status(int index, uint8_t kind, uint32_t value, uint8_t id);
    void menu_item_count(int count, uint8_t id);
    void menu_item(int index, uint8_t flags, uint8_t kind, const char* text, uint8_t id);

    void handle_remote_key_event(remote_key_event_args* args) override;
    void handle_locale_update_event(event_args* args) override;
    void handle_focus_event(focus_event_args* args) override;
    void handle_timer_event(timer_event_args* args) override;

    int current_index() const { return _index; }
    int item_count() const { return _count; }
    timer* close_timer() const { return _closeTimer; }
    timer* failed_timer() const { return _failedTimer; }

    // The top line of on/off items: the translation of "Menu" centred in
    // 14 columns, ending in "(*)" (on) or "( )"; always 14 characters.
    static void build_tick_title(const char* menu, bool on, char out[kTickTitleSize]);
    // UTF-8 into single bytes (remote_text::utf8_to_single_byte), except
    // that a sequence cut short by the end of the text shows as "?".
    static size_t convert_text(const char* in, char* out, size_t size);

private:
    void open_level(int index, const char* title);

    timer* _closeTimer;
    timer* _failedTimer;
    RemoteMenuInterface* _menu;
    int _count;
    int _index;
    int _failedIndex;
    remote_view* _subLimit;
    uint8_t _uniqueId;
    uint8_t _seed;
    char _tickTitle[kTickTitleSize];
    char _itemText[kItemTextSize];
    bool _childShown;
};

class zone_remote_view : public remote_view, public focus_event_handler, public timer_event_handler {
public:
    static constexpr uint32_t kCloseTimerId = 2342;
    static constexpr uint32_t kClosePeriodMs = 1500;
    static constexpr int kZones = 4;
    static constexpr int kLineSize = 16;

    // Three zones when the configuration's "StartSxaClient" is set.
    zone_remote_view(remote_view* parent, KP350Client* client);
    ~zone_remote_view() override;

    void set_volume(uint8_t zone, uint8_t volume);

    void handle_remote_key_event(remote_key_event_args* args) override;
    void handle_focus_event(focus_event_args* args) override;
    void handle_timer_event(timer_event_args* args) override;

    const char* line() const { return _line; }
    bool three_zones() const { return _threeZones; }
    uint8_t selected_zone() const { return _zone; }
    timer* close_timer() const { return _closeTimer; }

private:
    void format_line();
    void change(remote_key_event_args* args, int step);

    KP350Client* _client;
    timer* _closeTimer;
    uint8_t _zone;
    bool _ready;
    uint8_t _volumes[kZones];
    bool _threeZones;
    char _line[kLineSize];
};

class sub_limit_remote_view : public remote_view, public focus_event_handler, public timer_event_handler {
public:
    static constexpr uint32_t kCloseTimerId = 5415;
    static constexpr uint32_t kClosePeriodMs = 12000;
    static constexpr uint8_t kMaxLevel = 24;

    sub_limit_remote_view(remote_view* parent, KP350Client* client);
    ~sub_limit_remote_view() override;

    void set_sub_limit(uint8_t zone, uint8_t level);

    void handle_remote_key_event(remote_key_event_args* args) override;
    void handle_focus_event(focus_event_args* args) override;
    void handle_timer_event(timer_event_args* args) override;

    uint8_t level() const { return _level; }
    timer* close_timer() const { return _closeTimer; }

private:
    KP350Client* _client;
    timer* _closeTimer;
    uint8_t _level;
    uint8_t _zone;
    // Any u8 as a decimal number.
    char _levelText[4];
};

class mute_remote_view : public remote_view {
public:
    mute_remote_view(remote_view* parent, KP350Client* client);
    void handle_remote_key_event(remote_key_event_args* args) override;

private:
    KP350Client* _client;
};

class sirius_parental_remote_view : public remote_view,
                                    public timer_event_handler,
                                    public focus_event_handler {
public:
    static constexpr uint32_t kTimerId = 9;
    static constexpr uint32_t kPeriodMs = 5000;
    static constexpr uint32_t kResultMs = 2000;
    // CLIENT_SET_SIRIUS_PARENTAL commands.
    static constexpr uint8_t kLockRight = 16;
    static constexpr uint8_t kLockWrong = 18;
    static constexpr uint8_t kChannelRight = 24;
    static constexpr uint8_t kChannelWrong = 20;
    static constexpr uint8_t kNewCode = 4;

    sirius_parental_remote_view(remote_view* parent, KP350Client* client);
    ~sirius_parental_remote_view() override;

    void set_lock_code(uint16_t code);
    void set_verify_only(bool on) { _verifyOnly = on; }
    void set_channel_check(bool on) { _channelCheck = on; }

    void handle_remote_key_event(remote_key_event_args* args) override;
    void handle_focus_event(focus_event_args* args) override;
    void handle_timer_event(timer_event_args* args) override;

    uint16_t stored_code() const { return _code; }
    const char* code_line() const { return _codeLine; }
    bool result_pending() const { return _after != AfterNothing; }
    timer* entry_timer() const { return _timer; }
    timer* result_timer() const { return _resultTimer; }

private:
    enum Step { StepOldCode, StepNewCode, StepRepeat };
    // What follows a shown result when its 2000 ms are over.
    enum After { AfterNothing, AfterSend, AfterRelease, AfterNewCode, AfterRepeat };

    void reset_digits();
    void draw();
    void complete();
    void show_result(const char* text, After after, uint8_t command = 0, uint16_t code = 0);
    void result_done();

    KP350Client* _client;
    timer* _timer;
    timer* _resultTimer;
    char _slots[4][2];
    uint16_t _code;
    uint8_t _digits[4];
    uint16_t _newCode;
    bool _verifyOnly;
    bool _channelCheck;
    Step _step;
    int _cursor;
    char _codeLine[15];
    After _after;
    uint8_t _command;
    uint16_t _sendCode;
};

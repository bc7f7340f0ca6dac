#pragma once
// The satellite-radio screen and the alert screen it owns. The module's
// state reports (state, alert value, channel) drive both: the source screen
// shows the module's condition and the channel's texts and sends the
// browse keys; the alert screen overlays it with subscription, antenna,
// channel and firmware-update messages. Everything runs under the
// program's global lock.

#include "lib/base/timer_event_handler.h"
#include "project/client/remote/remote_view.h"

#include <stdint.h>

class KP350Client;
class timer;

class sirius_alert_remote_view : public remote_view, public focus_event_handler, public timer_event_handler {
public:
    static constexpr int kNone = 14;
    static constexpr uint32_t kCloseTimerId = 452;
    static constexpr uint32_t kClosePeriodMs = 10000;
    static constexpr uint32_t kKeyLockTimerId = 293;
    static constexpr uint32_t kKeyLockPeriodMs = 3000;

    sirius_alert_remote_view(remote_view* parent, KP350Client* client);
    ~sirius_alert_remote_view() override;

    void set_alert_state(int state);
    void set_progress(uint8_t percent);

    void handle_remote_key_event(remote_key_event_args* args) override;
    void handle_focus_event(focus_event_args* args) override;
    void handle_timer_event(timer_event_args* args) override;
    // The satellite-radio screen's own focus changes (a second handler:
    // one object sits in one list per handler interface).
    focus_event_handler* satellite_focus_handler() { return &_satelliteFocus; }

    int alert_state() const { return _state; }
    bool keys_enabled() const { return _keysEnabled; }
    timer* close_timer() const { return _closeTimer; }
    timer* key_lock_timer() const { return _keyLockTimer; }

private:
    class satellite_focus : public focus_event_handler {
    public:
        explicit satellite_focus(sirius_alert_remote_view* alert)
            : _alert(alert)
        {
        }
        void handle_focus_event(focus_event_args* args) override;

    private:
        sirius_alert_remote_view* _alert;
    };

    void show_lines();
    void lost();

    KP350Client* _client;
    int _state;
    uint8_t _percent;
    bool _keysEnabled;
    timer* _closeTimer;
    timer* _keyLockTimer;
    char _progress[24];
    satellite_focus _satelliteFocus;
};

class sirius_remote_view : public remote_view, public focus_event_handler {
public:
    static constexpr int kTextSize = 64;

    sirius_remote_view(remote_view* parent, KP350Client* client);

    // state 1..8, alert value (14 none), channel; last: more reports follow.
    void state_update(uint8_t state, uint8_t alert, uint8_t channel, bool last);
    void channel_update(uint8_t argument, const char* text);
    void title_update(uint8_t argument, const char* text);
    // SERVER_SIRIUS_GCI: the firmware update's progress.
    void show_gci_progress(uint8_t percent);

    void handle_remote_key_event(remote_key_event_args* args) override;
    void handle_focus_event(focus_event_args* args) override;

    sirius_alert_remote_view* get_alert() const { return _alert; }
    int module_state() const { return _state; }
    int browse_state() const { return _browse; }
    uint8_t channel() const { return _channel; }

private:
    void alert_rules(int value);
    void store_text(int buffer, const char* text);

    KP350Client* _client;
    int _state;
    int _shown;
    int _browse;
    uint8_t _channel;
    int _alertValue;
    int _lastAlert;
    char _texts[2][kTextSize];
    sirius_alert_remote_view* _alert;
};

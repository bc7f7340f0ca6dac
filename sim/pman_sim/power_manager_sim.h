#pragma once
// The simulated power manager behind pman_sim: the state the unit's power
// management driver keeps (ignition, telephone-mute input, the power state
// it was given and the outputs it was told to set), its ioctl requests over
// the socket of lib/linux/pman_protocol.h, the event records it hands to the
// event channels, and the control commands that play the vehicle's side.
//
// It starts as the unit does after power-up: ignition on, telephone line
// idle, power state 3 (off). Every request it receives is kept, in order, as
// the text "N" or "N V" (short number, value of the requests that carry one).
//
// Control commands (one per line, one answer line "ok ..." or "error ..."):
//   ignition on|off      the ignition line; an ignition event (type 1)
//   key                  the power key; a key event (type 2, key field 0)
//   telemute on|off      telephone line active / idle; an event of type 5
//   wake ignition on|off the ignition found at the next wake-up, i.e. when
//                        the power state goes from 3 to 2 (the ignition
//                        event follows at that moment)
//   requests             "ok " and the requests so far, separated by ","
//   state                "ok " and the current state, for a person
//
// Events are sent to every event channel; one with no room for a record
// (its reader stopped reading) loses that record, logged.

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

class power_manager_sim {
public:
    power_manager_sim();
    ~power_manager_sim();
    power_manager_sim(const power_manager_sim&) = delete;
    power_manager_sim& operator=(const power_manager_sim&) = delete;

    // Serves the device socket (SOCK_SEQPACKET) and the control socket
    // (SOCK_STREAM), both listening, until stop_fd becomes readable. Takes
    // ownership of neither. False when the event loop failed.
    bool run(int device_fd, int control_fd, int stop_fd);

    // One control command without its newline; returns the answer line
    // without its newline.
    std::string command(const std::string& line);
    // One request message; returns the length of the answer put in out
    // (room for PMAN_MAX_REPLY bytes), 0 when the message is malformed.
    size_t request(const uint8_t* msg, size_t length, uint8_t* out);

private:
    enum class role { pending, requests, events, control };
    struct peer {
        int fd;
        role kind;
        std::string input; // control: bytes up to the next newline
    };

    // Accepts one waiting connection; false when none was waiting.
    bool accept_peer(int listen_fd, role kind);
    // Accepts every connection waiting at the device and reads the hellos
    // that have come, before anything else is served.
    void admit_device_peers(int device_fd);
    void drop_peers(const std::vector<int>& gone);
    // False when the peer is to be closed.
    bool read_peer(peer& p);
    void send_event(uint32_t type, size_t field, int32_t value);
    void set_ignition(int on);
    std::string state_text() const;

    int _ignition; // 1 on
    int _telemute; // 0: telephone line active
    int _power_state; // 1 on, 2 going off, 3 off
    int _client_running;
    int _control6;
    int _control7;
    int _amplifier_mute;
    int _wake_ignition; // -1: unchanged at wake-up
    std::vector<std::string> _requests;
    std::vector<peer> _peers;
};

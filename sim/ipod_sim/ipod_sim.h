#pragma once
// The simulated iPod behind ipod_sim: the device side of the accessory link
// at the hidraw path (lib/linux/hidraw_socket.h). It offers a report
// descriptor, checks every report the unit writes (ipod_sim_codec), plays
// an identification profile, and holds a small library (its database
// answers every category with the tracks), a player on a clock of its own
// that control commands advance, and a colour screen that takes a logo.
//
// Profiles (how identification goes):
//   tokens    token identification accepted (the default)
//   nak37     as tokens, but the switch to the extended mode (0x37) is refused
//   basic     0x38 refused with a short acknowledgement: basic identification
//   reject    0x38 answered with 0x15: identification rejected
//   badtoken  the token set's name token refused
//
// Control commands (one per line, one answer line "ok ..." or "error ..."):
//   plug | unplug          the device socket appears / goes (and the link)
//   profile NAME           the profile for the next identification
//   identify               the iPod asks the accessory to identify (0x00)
//   idps-status            the iPod sends 0x3C
//   play | pause | next    the iPod's own buttons
//   tick MS                the player's clock moves on
//   screen W H             the colour display's size (320 x 240 at start)
//   malformed on|off       every packet's data cut to half (frame kept whole)
//   large on|off           every packet in the large form
//   logo                   "ok WxH bytes=N": the logo received, also saved as
//                          <device path>.logo.bmp
//   status                 "ok plugged=0|1 connected=0|1 ident=none|basic|
//                          tokens|rejected mode=standard|extended playing=0|1
//                          track=N title="...""
//   errors                 "ok N" and the faults found in the unit's reports
//   received               "ok " and the packets received, "L.CC" each
//                          (lingo, command, hex), comma separated

#include "sim/ipod_sim/iap_codec.h"

#include <stdint.h>
#include <string>
#include <vector>

class ipod_sim {
public:
    typedef ipod_sim_codec::bytes bytes;

    // path: where the device socket is made on plug.
    ipod_sim(const std::string& path, bool trace);
    ~ipod_sim();
    ipod_sim(const ipod_sim&) = delete;
    ipod_sim& operator=(const ipod_sim&) = delete;

    // Serves the control socket (SOCK_STREAM, listening) and the device
    // socket while plugged, until stop_fd becomes readable.
    bool run(int control_fd, int stop_fd);

    // One control command without its newline; the answer without its newline.
    std::string command(const std::string& line);

    // One message of the unit's connection; the messages to send back.
    std::vector<bytes> message(const bytes& msg);
    // A new connection: descriptor exchange first, state as on docking.
    void connected();

    bool plug();
    void unplug();

private:
    struct track {
        const char* title;
        const char* artist;
        const char* album;
        uint32_t length_ms;
    };

    void receive(const ipod_sim_codec::packet& p);
    void general(const ipod_sim_codec::packet& p);
    void extended(const ipod_sim_codec::packet& p);
    void send(uint8_t lingo, uint16_t command, const bytes& data, bool reply_to_transaction, uint16_t transaction);
    void send_own(uint8_t lingo, uint16_t command, const bytes& data);
    void ack_general(const ipod_sim_codec::packet& p, uint8_t status);
    void ack_extended(const ipod_sim_codec::packet& p, uint8_t status);
    void notify(uint8_t type, const bytes& value);
    void change_track(int step);
    void flush(int fd);
    std::string status() const;
    void SaveLogo();

    std::string _path;
    bool _trace;
    int _listen_fd;
    int _conn_fd;
    int _exchange; // descriptor requests answered on this connection
    std::vector<uint32_t> _inputs, _outputs;
    std::string _profile;
    std::string _ident; // none, basic, tokens, rejected
    bool _extended_mode;
    bool _transactions;
    uint16_t _own_transaction;
    bool _notifications;
    bool _playing;
    bool _paused;
    uint32_t _track;
    uint32_t _position;
    bool _malformed; // every reply's data cut to half
    bool _large_form; // every packet in the large form
    uint16_t _screen_width, _screen_height; // the colour display the unit is told of
    uint16_t _logo_width, _logo_height;
    bytes _logo; // the logo's pixels as received
    std::vector<track> _library;
    std::vector<bytes> _out;
    std::vector<std::string> _received;
    std::vector<std::string> _errors;
};

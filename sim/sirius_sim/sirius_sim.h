#pragma once
// The satellite radio module of a development host, on the master side of a
// pty whose slave is linked at the port's path (<root>/dev/ttyAMA2).
//
// The module's side of the link: every data frame of the unit is
// acknowledged (a repeat again, but handled once); the module's own frames
// go out one at a time and are sent again after 100 ms without an
// acknowledgement, at most three times. Each time the unit opens the port
// the module starts afresh and sends its start indication (0x8000) after a
// set delay. Requests are answered from a lineup file (channels, services,
// categories, Latin-1 names, labels, locks).
//
// Commands, one per line, each answered with one line "ok ..." or
// "error ..." (from the control socket <device>.ctl and from stdin):
//   channel                 ok NUMBER SERVICE NAME (the tuned channel)
//   label TYPE TEXT         a label indication (0x8001) for the tuned channel
//   signal N | antenna on|off | subscription on|off
//                           stored, and a signal indication (0x8005)
//   item N VALUE            an item indication (0x8004): N VALUE 0
//   indications MS          a label indication every MS (0: off)
//   restart                 the module starts again (start indication)
//   fault NAME VALUE        silence on|off, late MS, lose_answers N,
//                           lose_acks N, nack N, busy N, badsum N,
//                           duplicate on|off, module2 N, malformed N,
//                           overlong N, status HEX (next answers' status, 0
//                           ends), start N (the start byte)
//   faults                  the fault switches
//   counters                frames, acks, repeats, answers, resends, sent
// Every frame both ways goes to the trace (decoded) when one is given.
//
// Lineup file, one entry a line ('#' starts a comment; texts may carry
// \xNN for Latin-1 characters):
//   category NUMBER SHORT|NAME
//   channel NUMBER SERVICE CATEGORY FLAGS SHORT|NAME|TITLE|ARTIST|COMPOSER
// FLAGS: "-" or letters: L locked (attribute 4), U not subscribed.

#include <deque>
#include <map>
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace sim {

class SiriusSim {
public:
    using Bytes = std::vector<uint8_t>;

    struct Options {
        std::string device; // the link to the pty's slave
        std::string control; // empty: device + ".ctl"
        std::string lineup; // the lineup file
        std::string trace; // empty: none
        int start_delay_ms = 50;
        bool use_stdin = true;
    };

    struct Channel {
        uint8_t number = 0;
        uint8_t service = 0;
        uint8_t category = 0;
        uint8_t attribute = 0; // 4: locked
        bool subscribed = true;
        std::string short_name, name, labels[3]; // title, artist, composer
    };
    struct Category {
        std::string short_name, name;
    };

    explicit SiriusSim(const Options& options);
    ~SiriusSim();
    SiriusSim(const SiriusSim&) = delete;
    SiriusSim& operator=(const SiriusSim&) = delete;

    // Reads the lineup, creates the pty, the link and the control socket.
    bool open();
    void run();
    void stop() { _stop = 1; }

    // One command line and its answer.
    std::string command(const std::string& line);

    // Pure parts, for tests.
    static bool parse_lineup(const std::string& text, std::vector<Channel>* channels,
        std::map<uint8_t, Category>* categories, std::string* error);
    // The unit's message (opcode first) answered: the module's answer, empty
    // for none. Changes the tuned channel and the locks as the module would.
    Bytes answer(const Bytes& request);
    const Channel* tuned() const;

private:
    struct Outgoing {
        Bytes message;
        std::string what;
    };
    struct Client {
        int fd;
        std::string input;
    };

    void on_open(long long now);
    void on_byte(uint8_t b, long long now);
    void on_frame(const Bytes& frame, long long now);
    void send_frame(uint8_t module, uint8_t seq, uint8_t op, const Bytes& data, const char* what);
    void queue(Bytes message, const std::string& what, long long now);
    void pump(long long now);
    void trace(const std::string& text);
    void serve(int fd, std::string* input);
    Bytes channel_record(const Channel& c) const;
    Bytes labels_of(const Channel& c) const;
    const Channel* find(uint8_t number) const;
    Channel* find(uint8_t number);
    uint16_t take_status(uint16_t normal);
    static long long now_ms();

    Options _opt;
    int _master;
    int _listen;
    FILE* _trace;
    volatile int _stop;
    bool _slave_open;
    long long _start_due;
    std::vector<Client> _clients;
    std::string _stdin_input;

    // Line receiver.
    Bytes _rx;
    bool _rx_escape;
    bool _have_last;
    uint8_t _last_seq;

    // The module's own frames.
    std::deque<Outgoing> _out;
    bool _in_flight;
    uint8_t _seq;
    int _resends;
    long long _ack_due;
    struct Delayed {
        long long due;
        Bytes message;
        std::string what;
    };
    std::vector<Delayed> _delayed;

    // The radio.
    std::vector<Channel> _channels;
    std::map<uint8_t, Category> _categories;
    size_t _tuned;
    uint8_t _signal;
    bool _antenna;
    bool _subscribed;
    int _indications_ms;
    long long _next_indication;

    // Faults.
    bool _silence;
    int _late_ms;
    int _lose_answers, _lose_acks, _nack, _busy, _badsum, _module2, _malformed, _overlong;
    bool _duplicate;
    uint16_t _status;
    uint8_t _start_byte;

    unsigned long _frames, _acks, _repeats, _answers, _resend_count, _sent;
};

} // namespace sim

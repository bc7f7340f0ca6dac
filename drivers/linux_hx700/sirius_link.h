#pragma once
// The satellite module's serial link layer, as a pure state machine: bytes
// from the line go in through receive(), bytes for the line come out of
// take_output(), and tick() is called every 10 ms for the acknowledgement
// timer. No I/O and no locks inside: the driver holds its link mutex around
// every call.
//
// Frame on the line (before stuffing):
//   A4 03 module sequence op length data[length] checksum
// The checksum is the two's complement of the 8-bit sum of every byte before
// it, the sync included. Every byte after the sync is stuffed: A4 goes out as
// 1B 53 and 1B as 1B 1B.
//
// One data frame is outstanding at a time (up to 40 data bytes). It is sent
// again when no OP_ACK comes within 10 ticks, at most three times. Received
// data frames are acknowledged and kept in a 257-byte ring as
// [module][length][data] until the dispatcher takes them.

#include <stddef.h>
#include <stdint.h>

namespace sirius {

enum : uint8_t {
    kSync = 0xA4,
    kEscape = 0x1B,
    kEscapedSync = 0x53,
    kFrameType = 0x03,
    OP_DATA = 0x00,
    OP_ACK = 0x80,
    OP_NACKBUSY = 0x82,
    OP_NACKCHECKSUM = 0x83,
};

// The 8-bit two's complement checksum of bytes (sync included).
uint8_t checksum(const uint8_t* bytes, size_t length);

class SiriusLink {
public:
    static constexpr size_t kHeaderSize = 6; // sync .. length
    static constexpr size_t kMaxData = 40;
    static constexpr size_t kRingSize = 257;
    static constexpr uint16_t kAckTicks = 10;
    static constexpr uint8_t kMaxResends = 3;
    static constexpr size_t kAckSlots = 2;

    // Data slot states.
    enum SlotState : uint8_t {
        SLOT_FREE = 0,
        SLOT_QUEUED = 2,
        SLOT_RESEND = 4,
        SLOT_WAITING = 8,
        SLOT_SENDING = 0x80,
    };

    SiriusLink();

    // Forgets every queued frame and all received data; the next received
    // data frame is new whatever its sequence number.
    void initialise();

    // Queues message (opcode first) as a new data frame from module. False
    // when the data slot is in use or the message does not fit (nothing
    // queued).
    bool send(uint8_t module, const uint8_t* message, size_t length);
    // Whether bytes wait to go out.
    bool has_output() const;
    // Up to capacity stuffed bytes for the line; the count given. A frame's
    // end starts the acknowledgement timer of a data frame.
    size_t take_output(uint8_t* out, size_t capacity);

    // One byte from the line.
    void receive(uint8_t byte);
    // The 10 ms tick of the acknowledgement timer.
    void tick();

    // Complete received messages waiting for the dispatcher.
    unsigned frames_waiting() const { return _frames_waiting; }
    // Copies the oldest waiting message out of the ring (it stays there):
    // its module and its data (opcode first, length bytes into data, which
    // holds 255). False when none waits.
    bool peek(uint8_t* module, uint8_t* length, uint8_t* data) const;
    // Drops the oldest waiting message.
    void pop();
    // Empties the receive side (ring, waiting count, parser).
    void clear_receive();

    // For diagnostics and tests.
    uint8_t slot_state() const { return _slot_state; }
    uint8_t retry_count() const { return _retries; }
    uint16_t timer() const { return _timer; }
    bool overflow() const { return _overflow; }
    size_t ring_used() const { return _ring_count; }
    // Counters since construction.
    unsigned long frames_sent() const { return _frames_sent; }
    unsigned long checksum_errors() const { return _checksum_errors; }
    unsigned long busy_naks_sent() const { return _busy_naks; }

private:
    struct AckSlot {
        uint8_t state; // 0 free, 2 queued
        uint8_t frame[7];
    };

    void queue_ack(uint8_t module, uint8_t sequence, uint8_t op);
    void queue_slot_again();
    void start_next_frame();
    void drop_frame();
    bool ring_store(uint8_t byte);
    void parse(uint8_t byte);
    void frame_complete();

    // Transmitter.
    uint8_t _tx[kHeaderSize + kMaxData + 1];
    size_t _tx_length;
    size_t _tx_sent;
    bool _tx_active;
    bool _tx_is_data;
    bool _tx_pending_escape;
    uint8_t _tx_escaped;
    uint8_t _sequence;

    // The data slot.
    uint8_t _slot_state;
    uint8_t _retries;
    uint8_t _slot[kHeaderSize + kMaxData + 1];
    size_t _slot_length;
    bool _slot_sent; // went out at least once
    uint16_t _timer;

    AckSlot _acks[kAckSlots];
    uint8_t _ack_head;
    uint8_t _ack_count;

    // Receiver.
    uint8_t _ring[kRingSize];
    size_t _read;
    size_t _write;
    size_t _frame_start;
    size_t _ring_count; // bytes stored, the frame being received included
    size_t _committed; // bytes of complete frames
    unsigned _frames_waiting;
    int _state;
    bool _escape;
    bool _overflow;
    uint8_t _sum;
    uint8_t _rx_module;
    uint8_t _rx_sequence;
    uint8_t _rx_op;
    uint8_t _rx_length;
    uint8_t _rx_count;
    bool _have_last;
    uint8_t _last_sequence;

    unsigned long _frames_sent;
    unsigned long _checksum_errors;
    unsigned long _busy_naks;
};

} // namespace sirius

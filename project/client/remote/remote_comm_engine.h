#pragma once
// The link to the wired remotes on one serial port (115200 baud, 8 data
// bits, two stop bits, no parity). The head unit sends display texts, a wake
// call and a power-off call; the remotes echo each frame, and a transaction
// repeats its frame until the echo matches. Key presses and display
// requests of the remotes go to the registered handlers, called on the
// receive thread "REMCOMENG" with the program's global lock held.
//
// A transaction must not be started from a handler on the receive thread
// (its echo could never be read), nor while holding the global lock when a
// remote's frame may arrive meanwhile (the receive thread then waits for
// the lock and the echo is never read).

#include "lib/base/event_handlers.h"
#include "project/client/remote/comm_engine.h"
#include "project/client/remote/receive_gate.h"
#include "project/client/remote/remote_frame.h"

#include <atomic>
#include <mutex>
#include <stdint.h>

class SerialDriver;
namespace os {
class task;
}

// A frame received from the remote hardware: all its bytes from the 0xFF on,
// valid during the call only.
class remote_comm_put_event_args : public event_args {
public:
    remote_comm_put_event_args(const uint8_t* frame, uint32_t length)
        : _frame(frame)
        , _length(length)
    {
    }
    const uint8_t* get_frame() const { return _frame; }
    uint32_t get_length() const { return _length; }

private:
    const uint8_t* _frame;
    uint32_t _length;
};

class remote_comm_engine : public comm_engine {
public:
    typedef unsigned int (*clock_func)();
    typedef void (*sleep_func)(unsigned int ms);

    static constexpr int kRetries = 3;
    static constexpr unsigned int kTimeoutMs = 600;
    static constexpr int kAttempts = 11;
    // Quiet time after the last received byte before the head unit talks.
    static constexpr unsigned int kTurnaroundMs = 3;
    static constexpr unsigned int kPollMs = 10;

    // Configures and opens port (not owned) and starts the receive thread;
    // no port, or one that does not open, ends the program (code 3).
    remote_comm_engine(SerialDriver* port, bool head_unit_side);
    // Stops the receive thread (the program itself never does).
    ~remote_comm_engine() override;

    remote_comm_engine& operator+=(remote_comm_put_event_handler* handler)
    {
        _handlers += handler;
        return *this;
    }

    // Shows two display lines (0xA2).
    bool hu_notify(const char* top, const char* bottom);
    // Display power off (0xA6).
    bool power_off_remotes();
    // Wake-up call (0xA8).
    bool wake_remotes();
    // One transaction: true when a matching echo arrived. Payloads of 0 or
    // over remote_frame::kMaxPayload bytes are refused (false).
    bool transact(const uint8_t* payload, uint8_t length);

    bool transmit() override;
    // Writes every byte to the port. False when the port stalled (it takes
    // nothing for the driver's bound): the transaction fails and the caller
    // tries again later. Any other write error ends the program (code 3).
    bool send_out_port(uint8_t* data, unsigned int length);

    // Replaces the tick source and the sleep of the turn-around wait (tests).
    void set_clock(clock_func clock, sleep_func sleeper);
    // Whether ms since the last received byte allow sending (pure).
    static bool turnaround_over(unsigned int now, unsigned int last_receive)
    {
        return now - last_receive >= kTurnaroundMs;
    }

    // The receive thread's entry (its argument is the engine's gate).
    static void receive_worker(void* gate);

    // Counters for diagnostics and tests.
    unsigned int frames_received() const { return _frames_received; }
    unsigned int echoes_dropped() const { return _echoes_dropped; }
    unsigned int last_receive_tick() const { return _last_receive; }

private:
    void construct();
    void run();
    // A complete frame from the receiver.
    void on_frame(const uint8_t* frame, size_t length);
    void deliver(const uint8_t* frame, size_t length);

    event_source<remote_comm_put_event_handler, remote_comm_put_event_args> _handlers;
    SerialDriver* _port;
    os::task* _rx_task;
    bool _head_unit;
    std::atomic<unsigned int> _last_receive;
    uint8_t _payload[remote_frame::kFrameSize];
    uint8_t _frame[remote_frame::kFrameSize];
    uint8_t _payload_length;
    // The last echo, guarded by _answer_lock (written by the receive thread).
    std::mutex _answer_lock;
    uint8_t _answer_frame[remote_frame::kFrameSize];
    uint8_t _answer_length;
    remote_frame::receiver _receiver;
    clock_func _clock;
    sleep_func _sleep;
    std::atomic<bool> _stopping;
    receive_gate* _gate; // kept to the end of the process with the thread
    std::atomic<unsigned int> _frames_received;
    std::atomic<unsigned int> _echoes_dropped;
};

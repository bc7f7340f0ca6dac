/*
 * Sends text and power frames to the remotes over a serial port and takes in what they send. A
 * frame counts as delivered when its echo matches it byte for byte: transact sends, waits and
 * compares, and starts anew after a mismatch. A receive thread reads single bytes, and on_frame
 * sorts the finished frames by type and transaction state: echoes of a running transaction go to
 * transact, frames from the remotes to the handlers. The two threads share the atomic state, the
 * answer buffer under its own lock and the time of the last byte received.
 */
#include "project/client/remote/remote_comm_engine.h"

#include "lib/base/serial_driver.h"
#include "os/log.h"
#include "os/os.h"

#include <errno.h>
#include <string.h>

namespace {

constexpr int kExceptionLink = 3;
// The port driver takes codes, not quantities: 17 selects 115200 baud and 1 selects two stop bits.
constexpr int kBaud115200 = 17;
constexpr int kEightDataBits = 0;
constexpr int kTwoStopBits = 1;
constexpr int kNoParity = 0;

unsigned int default_clock()
{
    return os::ticks();
}

void default_sleep(unsigned int ms)
{
    os::sleep(ms);
}

} // namespace

remote_comm_engine::remote_comm_engine(SerialDriver* port, bool head_unit_side)
    : comm_engine(kRetries, kTimeoutMs)
    , _handlers(&remote_comm_put_event_handler::handle_remote_comm_put_event)
    , _port(port)
    , _rx_task(nullptr)
    , _head_unit(head_unit_side)
    , _last_receive(0)
    , _payload {}
    , _frame {}
    , _payload_length(0)
    , _answer_frame {}
    , _answer_length(0)
    , _clock(default_clock)
    , _sleep(default_sleep)
    , _stopping(false)
    , _gate(nullptr)
    , _frames_received(0)
    , _echoes_dropped(0)
{
    // Backdated by the turnaround, so the first frame need not wait. construct comes last because
    // it hands this object to the receive thread.
    _last_receive = _clock() - kTurnaroundMs;
    construct();
}

remote_comm_engine::~remote_comm_engine()
{
    // The flag goes up before close, which waits for run to leave its loop. The caller must not
    // hold the global lock, since run may need it to finish a handler.
    if (_rx_task) {
        _stopping = true;
        _gate->close(_rx_task);
    }
}

void remote_comm_engine::construct()
{
    if (!_port) {
        os::log("Remote:: no remote commport installed!");
        global_except_handler(kExceptionLink, "void remote_comm_engine::construct()", 181);
    }
    _port->SetBaudRate(kBaud115200);
    _port->SetDataBits(kEightDataBits);
    _port->SetStopBits(kTwoStopBits);
    _port->SetParity(kNoParity);
    if (!_port->Open())
        global_except_handler(kExceptionLink, "void remote_comm_engine::construct()", 190);
    _gate = new receive_gate(this);
    _rx_task = new os::task(receive_worker, _gate, 15, 2048, "REMCOMENG");
}

void remote_comm_engine::set_clock(clock_func clock, sleep_func sleeper)
{
    _clock = clock ? clock : default_clock;
    _sleep = sleeper ? sleeper : default_sleep;
}

bool remote_comm_engine::hu_notify(const char* top, const char* bottom)
{
    uint8_t payload[remote_frame::kMaxPayload];
    size_t n = remote_frame::text_payload(top, bottom, payload, sizeof payload);
    if (n == 0)
        return false;
    return transact(payload, static_cast<uint8_t>(n));
}

bool remote_comm_engine::power_off_remotes()
{
    const uint8_t payload = remote_frame::CODE_POWER_OFF;
    return transact(&payload, 1);
}

bool remote_comm_engine::wake_remotes()
{
    const uint8_t payload = remote_frame::CODE_WAKE;
    return transact(&payload, 1);
}

bool remote_comm_engine::transact(const uint8_t* payload, uint8_t length)
{
    if (!payload || length == 0 || length > remote_frame::kMaxPayload) {
        os::log("Remote:: payload of %u bytes refused", static_cast<unsigned int>(length));
        return false;
    }
    begin();
    // A further pass follows only an echo that came but differed; a time-out or a failed send ends
    // the transaction at once.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        memcpy(_payload, payload, length);
        _payload_length = length;
        if (!send(false)) {
            os::log("Remote:: Sending error");
            end();
            return false;
        }
        if (!wait_answer()) {
            // Read before end releases the lock, after which another transaction may reset the
            // flag.
            const bool send_failed = _send_failed;
            end();
            os::log(send_failed ? "Remote:: Sending error" : "Remote:: Timeout error");
            return false;
        }
        bool same;
        {
            std::lock_guard<std::mutex> lock(_answer_lock);
            const size_t n = static_cast<size_t>(_payload_length) + remote_frame::kOverhead;
            same = _answer_length == n && memcmp(_answer_frame, _frame, n) == 0;
        }
        if (same) {
            end();
            return true;
        }
    }
    end();
    return false;
}

bool remote_comm_engine::transmit()
{
    const uint8_t type = _head_unit ? remote_frame::kTypeHeadUnit : remote_frame::kTypeRemote;
    // Runs for the repeats inside wait_answer too, which is why the payload is kept in _payload.
    size_t n = remote_frame::build(type, _payload, _payload_length, _frame, sizeof _frame);
    if (n == 0)
        return false;
    // Never talk into a frame the remotes are sending.
    while (!turnaround_over(_clock(), _last_receive.load()))
        _sleep(1);
    return send_out_port(_frame, static_cast<unsigned int>(n));
}

bool remote_comm_engine::send_out_port(uint8_t* data, unsigned int length)
{
    unsigned int done = 0;
    while (done < length) {
        // Write may take only a part: if it accepts 12 of 20 bytes, the next pass offers the 8
        // from offset 12. A time-out fails the send, while other errors go to the fatal-error
        // exit.
        int n = _port->Write(data + done, length - done);
        if (n < 0) {
            if (errno == ETIMEDOUT)
                return false;
            global_except_handler(
                kExceptionLink, "void remote_comm_engine::send_out_port(uint8_t*, unsigned int)", 273);
        }
        done += static_cast<unsigned int>(n);
    }
    return true;
}

void remote_comm_engine::receive_worker(void* gate)
{
    // The argument is the gate and not the engine, because the engine may be gone before this
    // thread first runs. Its owner is used only once begin has succeeded.
    receive_gate* g = static_cast<receive_gate*>(gate);
    if (g->begin()) {
        static_cast<remote_comm_engine*>(g->owner())->run();
        g->end();
    }
    receive_gate::park();
}

void remote_comm_engine::run()
{
    while (!_stopping) {
        uint8_t b;
        if (_port->Read(&b, 1) != 1) {
            os::sleep(kPollMs);
            _receiver.idle();
            continue;
        }
        // Stamped for each byte, echoes included, so the pause in transmit counts from the last
        // one.
        _last_receive = _clock();
        if (_receiver.feed(b))
            on_frame(_receiver.frame(), _receiver.length());
    }
}

void remote_comm_engine::on_frame(const uint8_t* frame, size_t length)
{
    ++_frames_received;
    const uint8_t type = frame[remote_frame::kTypeOffset];
    if (!(_head_unit && type == remote_frame::kTypeHeadUnit)) {
        deliver(frame, length);
        return;
    }
    // An echo of one of our frames.
    const int state = get_state();
    if (state == Sending || state == Waiting) {
        if (length > sizeof _answer_frame) {
            // Longer than any frame we send: it cannot be ours.
            ++_echoes_dropped;
            return;
        }
        {
            // Filled before answer_arrived posts, so transact finds the whole frame when it wakes.
            // The lock keeps a second echo from overwriting it during the comparison.
            std::lock_guard<std::mutex> lock(_answer_lock);
            memcpy(_answer_frame, frame, length);
            _answer_length = static_cast<uint8_t>(length);
        }
        answer_arrived();
    } else if (state == Idle) {
        deliver(frame, length);
    } else {
        // In Begun, Answered and NoAnswer no wait is open, so a doubled or late echo is counted
        // and dropped.
        ++_echoes_dropped;
    }
}

void remote_comm_engine::deliver(const uint8_t* frame, size_t length)
{
    remote_comm_put_event_args args(frame, static_cast<uint32_t>(length));
    // The event source takes the global lock around the handlers.
    _handlers.invoke(&args);
}

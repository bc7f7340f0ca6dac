/*
 * Turns messages into checksummed, byte-stuffed frames and rebuilds messages from the incoming
 * byte stream. Outgoing data waits in a single slot that keeps the frame until it is acknowledged
 * or given up, while take_output() copies one frame at a time into a separate buffer and stuffs it
 * from there. Incoming bytes pass through receive() for unstuffing and parse() for the fields into
 * the ring, where frame_complete() commits them for peek() and pop(). Both directions meet in
 * frame_complete(): received data queues an acknowledgement, and received answers free, requeue or
 * re-time the slot.
 */
#include "drivers/linux_hx700/sirius_link.h"

#include "os/log.h"

#include <string.h>

namespace sirius {

namespace {

enum ParserState {
    WAIT_SYNC = 0,
    WAIT_TYPE,
    WAIT_MODULE,
    WAIT_SEQUENCE,
    WAIT_OP,
    WAIT_LENGTH,
    WAIT_DATA,
    WAIT_CHECKSUM,
};

} // namespace

// Adding the result to the summed bytes gives 0 modulo 256, which is what parse() tests. For A4 03
// 00 01 80 00 the sum is 0x28 and the checksum 0xD8.
uint8_t checksum(const uint8_t* bytes, size_t length)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return static_cast<uint8_t>(0x100 - sum);
}

SiriusLink::SiriusLink()
    : _frames_sent(0)
    , _checksum_errors(0)
    , _busy_naks(0)
{
    initialise();
}

void SiriusLink::initialise()
{
    memset(_tx, 0, sizeof _tx);
    _tx_length = 0;
    _tx_sent = 0;
    _tx_active = false;
    _tx_is_data = false;
    _tx_pending_escape = false;
    _tx_escaped = 0;
    _sequence = 0;
    _slot_state = SLOT_FREE;
    _retries = 0;
    memset(_slot, 0, sizeof _slot);
    _slot_length = 0;
    _slot_sent = false;
    _timer = 0;
    memset(_acks, 0, sizeof _acks);
    _ack_head = 0;
    _ack_count = 0;
    memset(_ring, 0, sizeof _ring);
    _have_last = false;
    _last_sequence = 0;
    clear_receive();
}

// Leaves _have_last and _last_sequence alone, so a repeat of the last accepted frame is still
// recognised afterwards; only initialise() forgets it.
void SiriusLink::clear_receive()
{
    _read = 0;
    _write = 0;
    _frame_start = 0;
    _ring_count = 0;
    _committed = 0;
    _frames_waiting = 0;
    _state = WAIT_SYNC;
    _escape = false;
    _overflow = false;
    _sum = 0;
    _rx_module = 0;
    _rx_sequence = 0;
    _rx_op = 0;
    _rx_length = 0;
    _rx_count = 0;
}

bool SiriusLink::send(uint8_t module, const uint8_t* message, size_t length)
{
    if (_slot_state != SLOT_FREE || length < 2 || length > kMaxData)
        return false;
    _slot[0] = kSync;
    _slot[1] = kFrameType;
    _slot[2] = module;
    // Incremented before use, so the first frame after initialise() carries 1; the number wraps
    // from 255 to 0.
    _slot[3] = ++_sequence;
    _slot[4] = OP_DATA;
    _slot[5] = static_cast<uint8_t>(length);
    memcpy(_slot + kHeaderSize, message, length);
    _slot_length = kHeaderSize + length + 1;
    _slot[_slot_length - 1] = checksum(_slot, _slot_length - 1);
    _retries = 0;
    _slot_sent = false;
    _timer = 0;
    _slot_state = SLOT_QUEUED;
    return true;
}

// The slot's bytes are untouched, so a resend carries the same sequence number and a late answer
// to an earlier sending still matches it.
void SiriusLink::queue_slot_again()
{
    _timer = 0;
    ++_retries;
    _slot_state = SLOT_QUEUED;
}

void SiriusLink::queue_ack(uint8_t module, uint8_t sequence, uint8_t op)
{
    if (_ack_count == kAckSlots)
        return; // both slots in use: the far end sends again
    AckSlot& a = _acks[(_ack_head + _ack_count) % kAckSlots];
    a.frame[0] = kSync;
    a.frame[1] = kFrameType;
    a.frame[2] = module;
    a.frame[3] = sequence;
    a.frame[4] = op;
    a.frame[5] = 0;
    a.frame[6] = checksum(a.frame, 6);
    a.state = SLOT_QUEUED;
    ++_ack_count;
}

bool SiriusLink::has_output() const
{
    // The escape test is needed by itself: when a frame's last byte is stuffed and the buffer
    // fills after the 1B, _tx_active is already false with one byte still owed.
    return _tx_pending_escape || _tx_active || _ack_count > 0 || _slot_state == SLOT_QUEUED;
}

void SiriusLink::start_next_frame()
{
    // Acknowledgements go ahead of data, but only between frames, as take_output() calls this only
    // when no frame is active.
    if (_ack_count > 0) {
        AckSlot& a = _acks[_ack_head];
        memcpy(_tx, a.frame, sizeof a.frame);
        _tx_length = sizeof a.frame;
        a.state = SLOT_FREE;
        _ack_head = static_cast<uint8_t>((_ack_head + 1) % kAckSlots);
        --_ack_count;
        _tx_is_data = false;
    } else if (_slot_state == SLOT_QUEUED) {
        memcpy(_tx, _slot, _slot_length);
        _tx_length = _slot_length;
        _slot_state = SLOT_SENDING;
        _slot_sent = true;
        _tx_is_data = true;
    } else {
        return;
    }
    _tx_sent = 0;
    _tx_active = true;
    ++_frames_sent;
}

size_t SiriusLink::take_output(uint8_t* out, size_t capacity)
{
    size_t n = 0;
    while (n < capacity) {
        // The second half of a stuffed pair may fall into the next call: with capacity 1, A4
        // inside a frame leaves as 1B now and 53 next time.
        if (_tx_pending_escape) {
            out[n++] = _tx_escaped;
            _tx_pending_escape = false;
            continue;
        }
        if (!_tx_active)
            start_next_frame();
        if (!_tx_active)
            break;
        const uint8_t b = _tx[_tx_sent++];
        if (_tx_sent == 1) {
            out[n++] = b; // the sync goes out as it is
        } else if (b == kSync || b == kEscape) {
            out[n++] = kEscape;
            _tx_escaped = b == kSync ? kEscapedSync : kEscape;
            _tx_pending_escape = true;
        } else {
            out[n++] = b;
        }
        if (_tx_sent == _tx_length) {
            _tx_active = false;
            // An acknowledgement may have freed the slot while these bytes were going out, and
            // send() may have refilled it; the state test keeps the timer from starting for such a
            // frame.
            if (_tx_is_data && _slot_state == SLOT_SENDING) {
                _slot_state = SLOT_WAITING;
                _timer = kAckTicks;
            }
        }
    }
    return n;
}

void SiriusLink::tick()
{
    if (_timer == 0)
        return;
    if (--_timer != 0)
        return;
    if (_slot_state != SLOT_WAITING)
        return;
    _slot_state = SLOT_RESEND;
    // With three resends allowed, a frame goes out at most four times; the timer's fourth expiry
    // frees the slot.
    if (_retries >= kMaxResends) {
        _slot_state = SLOT_FREE; // given up: the request times out
        return;
    }
    queue_slot_again();
}

bool SiriusLink::ring_store(uint8_t byte)
{
    // The count includes the unfinished frame. A frame with 255 data bytes takes 257 with its two
    // header bytes, so it fits only into an empty ring.
    if (_ring_count >= kRingSize) {
        _overflow = true;
        return false;
    }
    _ring[_write] = byte;
    _write = (_write + 1) % kRingSize;
    ++_ring_count;
    return true;
}

// Rewinds to the end of the last complete frame, which discards the partial bytes and keeps the
// messages still waiting.
void SiriusLink::drop_frame()
{
    _write = _frame_start;
    _ring_count = _committed;
    // The frame that did not fit is gone: the next one may fit again.
    _overflow = false;
    _state = WAIT_SYNC;
}

void SiriusLink::receive(uint8_t byte)
{
    if (byte == kSync) {
        // An unescaped sync always starts a frame; a partial one is dropped.
        if (_state != WAIT_SYNC)
            drop_frame();
        _escape = false;
        // parse() adds only the bytes after the sync, so the sum has to start with the sync
        // itself.
        _sum = kSync;
        _state = WAIT_TYPE;
        return;
    }
    if (_state == WAIT_SYNC)
        return;
    if (_escape) {
        _escape = false;
        if (byte == kEscapedSync) {
            byte = kSync;
        } else if (byte != kEscape) {
            drop_frame();
            return;
        }
    } else if (byte == kEscape) {
        _escape = true;
        return;
    }
    parse(byte);
}

void SiriusLink::parse(uint8_t byte)
{
    // Runs on unstuffed bytes and includes the checksum byte, so a good frame ends with a sum of
    // 0.
    _sum = static_cast<uint8_t>(_sum + byte);
    switch (_state) {
    case WAIT_TYPE:
        _state = byte == kFrameType ? WAIT_MODULE : WAIT_SYNC;
        break;
    case WAIT_MODULE:
        _rx_module = byte;
        _state = WAIT_SEQUENCE;
        break;
    case WAIT_SEQUENCE:
        _rx_sequence = byte;
        _state = WAIT_OP;
        break;
    case WAIT_OP:
        if (byte != OP_DATA && byte != OP_ACK && byte != OP_NACKBUSY && byte != OP_NACKCHECKSUM) {
            drop_frame();
            break;
        }
        _rx_op = byte;
        _state = WAIT_LENGTH;
        break;
    case WAIT_LENGTH:
        _rx_length = byte;
        _rx_count = 0;
        // Data is stored before its checksum is known; drop_frame() takes it back if the frame
        // fails. After a drop for lack of room, the rest of the frame is ignored until the next
        // sync.
        if (_rx_op == OP_DATA && (!ring_store(_rx_module) || !ring_store(byte))) {
            ++_busy_naks;
            queue_ack(_rx_module, _rx_sequence, OP_NACKBUSY);
            drop_frame();
            break;
        }
        // An empty frame must skip WAIT_DATA: the count there is incremented before it is
        // compared, so a length of 0 would match only after 256 bytes.
        _state = byte == 0 ? WAIT_CHECKSUM : WAIT_DATA;
        break;
    case WAIT_DATA:
        if (_rx_op == OP_DATA && !ring_store(byte)) {
            ++_busy_naks;
            queue_ack(_rx_module, _rx_sequence, OP_NACKBUSY);
            drop_frame();
            break;
        }
        if (++_rx_count == _rx_length)
            _state = WAIT_CHECKSUM;
        break;
    case WAIT_CHECKSUM:
        if (_sum != 0) {
            ++_checksum_errors;
            queue_ack(_rx_module, _rx_sequence, OP_NACKCHECKSUM);
            drop_frame();
            break;
        }
        frame_complete();
        _state = WAIT_SYNC;
        break;
    default:
        _state = WAIT_SYNC;
        break;
    }
}

void SiriusLink::frame_complete()
{
    // _slot_sent stops an answer from freeing a new frame that has not gone out yet. It stays set
    // across resends, so a late OP_ACK also cancels a queued resend.
    const bool matches_slot = _slot_state != SLOT_FREE && _slot_sent && _slot[2] == _rx_module
        && _slot[3] == _rx_sequence;
    switch (_rx_op) {
    case OP_DATA: {
        const bool repeat = _have_last && _rx_sequence == _last_sequence;
        // A repeat, or a frame for a module above 1, is not stored but is still acknowledged
        // below, so that the far end can stop sending it.
        if (_rx_module > 1 || repeat) {
            drop_frame();
        } else {
            _frame_start = _write;
            _committed = _ring_count;
            ++_frames_waiting;
            _have_last = true;
            _last_sequence = _rx_sequence;
        }
        queue_ack(_rx_module, _rx_sequence, OP_ACK);
        break;
    }
    case OP_ACK:
        if (matches_slot) {
            _timer = 0;
            _slot_state = SLOT_FREE;
        }
        break;
    case OP_NACKBUSY:
        os::log("SSAPI:: OP_NACKBUSY - Restarting Timer for module %i", _rx_module);
        // The frame stays in the slot and gets ten more ticks before tick() resends it; the retry
        // count is unchanged.
        if (matches_slot && _slot_state == SLOT_WAITING) {
            os::log("SSAPI:: Starting Timer for module %i", 0);
            _timer = kAckTicks;
        }
        break;
    case OP_NACKCHECKSUM:
        if (matches_slot && _slot_state == SLOT_WAITING) {
            // Resends at once instead of waiting for the timer, but draws on the same retry count
            // as the time-outs.
            if (_retries < kMaxResends) {
                queue_slot_again();
            } else {
                _timer = 0;
                _slot_state = SLOT_FREE;
            }
        }
        break;
    default:
        break;
    }
}

bool SiriusLink::peek(uint8_t* module, uint8_t* length, uint8_t* data) const
{
    if (_frames_waiting == 0)
        return false;
    *module = _ring[_read];
    *length = _ring[(_read + 1) % kRingSize];
    // Each index wraps by itself: with _read at 256 the length is at 0 and the data starts at 1.
    for (size_t i = 0; i < *length; ++i)
        data[i] = _ring[(_read + 2 + i) % kRingSize];
    return true;
}

// Moves only the read side and lowers both counts by the same size, so a frame still being
// received keeps its place.
void SiriusLink::pop()
{
    if (_frames_waiting == 0)
        return;
    const size_t size = 2 + _ring[(_read + 1) % kRingSize];
    _read = (_read + size) % kRingSize;
    _ring_count -= size;
    _committed -= size;
    --_frames_waiting;
}

} // namespace sirius

/*
 * Turns reports into whole packets: feed() hands packets that lie within one report to the sink
 * straight from the report's memory, and gathers one that spans reports in _buffer until its last
 * report arrives. _expected is non-zero exactly while a packet is being gathered, and _discarding
 * covers the continuation reports of one that was refused. No lock is taken, and the sink runs
 * inside feed().
 */
#include "drivers/linux_hx700/iap_reassembly.h"

#include "os/log.h"

#include <string.h>

namespace {

enum : uint8_t { kMore = 0x02, kContinues = 0x01 };
const size_t kReportHeader = 3; // report ID, unused byte, link control

} // namespace

iap_reassembly::iap_reassembly(uint32_t capacity)
    : _expected(0)
    , _gathered(0)
    , _discarding(false)
    , _buffer(capacity)
{
}

void iap_reassembly::reset()
{
    _expected = 0;
    _gathered = 0;
    _discarding = false;
}

void iap_reassembly::abandon(const char* why)
{
    os::log("Server:: iPod packet of %u bytes dropped (%u received): %s", _expected, _gathered, why);
    _expected = 0;
    _gathered = 0;
}

size_t iap_reassembly::deliver_whole(const uint8_t* data, size_t n, sink deliver, void* context)
{
    // Stops at a byte that starts no packet, usually padding, or at a packet the report does not
    // fully hold; the caller tells the two apart by the byte at the returned offset.
    size_t pos = 0;
    while (pos < n && data[pos] == IAP_START) {
        const uint32_t length = iap_packet_length(data + pos, n - pos);
        if (length == 0 || length > n - pos)
            break;
        if (deliver)
            deliver(context, data + pos, length);
        pos += length;
    }
    return pos;
}

void iap_reassembly::feed(const uint8_t* report, size_t n, sink deliver, void* context)
{
    if (n < kReportHeader) {
        os::log("Server:: iPod report of %u bytes dropped", static_cast<unsigned>(n));
        return;
    }
    const uint8_t link = report[2];
    const uint8_t* data = report + kReportHeader;
    const size_t size = n - kReportHeader;

    if (link & kContinues) {
        if (_discarding) {
            if (!(link & kMore))
                _discarding = false;
            return;
        }
        if (_expected == 0) {
            os::log("Server:: iPod continuation report without a packet begun, dropped");
            return;
        }
        // Bytes beyond the packet's length are padding: with 100 expected and 80 gathered, a
        // report with 61 data bytes adds only 20. This also keeps the copy inside _buffer.
        const uint32_t room = _expected - _gathered;
        const uint32_t take = size < room ? static_cast<uint32_t>(size) : room;
        memcpy(_buffer.data() + _gathered, data, take);
        _gathered += take;
        if (link & kMore)
            return;
        if (_gathered < _expected) {
            abandon("its last report ended early");
            return;
        }
        // The state is cleared before the sink runs, so a sink that asks gathering() finds no
        // packet pending.
        const uint32_t length = _expected;
        _expected = 0;
        _gathered = 0;
        if (deliver)
            deliver(context, _buffer.data(), length);
        return;
    }

    // A report that starts afresh: whatever was begun is lost.
    if (_expected != 0)
        abandon("a new packet began");
    _discarding = false;
    const size_t pos = deliver_whole(data, size, deliver, context);
    if (pos >= size || data[pos] != IAP_START) {
        if (link & kMore) {
            os::log("Server:: iPod report announces a continuation but begins no packet");
            _discarding = true;
        }
        return;
    }
    const uint32_t length = iap_packet_length(data + pos, size - pos);
    if (!(link & kMore)) {
        os::log("Server:: iPod packet of %u bytes cut short in its report (%u bytes), dropped", length,
            static_cast<unsigned>(size - pos));
        return;
    }
    // 0x55 alone, or 0x55 0x00 and one length byte, gives no length to gather towards.
    if (length == 0) {
        os::log("Server:: iPod packet header split over reports, dropped");
        _discarding = true;
        return;
    }
    if (length > _buffer.size()) {
        os::log("Server:: iPod packet of %u bytes exceeds %u, dropped", length,
            static_cast<unsigned>(_buffer.size()));
        _discarding = true;
        return;
    }
    // deliver_whole() would have taken a complete packet, so _gathered ends up below _expected and
    // the first part fits.
    _expected = length;
    _gathered = static_cast<uint32_t>(size - pos);
    memcpy(_buffer.data(), data + pos, _gathered);
}

/*
 * Speaks the iPod's extended lingo: builds requests in _tx, takes received packets apart and keeps
 * the current track's data. Getters do not block: they return what is stored and ask for what is
 * missing; Receive() later stores the answer and sets its bit in _known. The two record queries
 * instead wait in WaitFor(), with the global lock released, until Mark() wakes them. The
 * connection becomes ready when the iPod acknowledges the notification mask, which a play status
 * answer sets off. Logo and artwork transfers move on from one answer to the next. The shared
 * state is guarded by the global lock.
 */
#include "project/server/lingo_extended.h"

#include "lib/base/bmp_driver.h"
#include "lib/base/byte_order.h"
#include "lib/base/ipod_interface_driver.h"
#include "os/except.h"
#include "os/log.h"
#include "os/os.h"
#include "project/server/ipod_state_machine.h"

#include <string.h>
#include <vector>

namespace {

// Commands as they arrive from the iPod; the numbers of the requests stand where they are sent.
// Request and answer are neighbours, as 0x0018 and 0x0019 for the record count.
enum : uint16_t {
    kCmdAck = 0x0001,
    kCmdRecordCount = 0x0019,
    kCmdRecord = 0x001B,
    kCmdPlayStatus = 0x001D,
    kCmdTrackIndex = 0x001F,
    kCmdTitle = 0x0021,
    kCmdArtist = 0x0023,
    kCmdAlbum = 0x0025,
    kCmdNotification = 0x0027,
    kCmdShuffle = 0x002D,
    kCmdRepeat = 0x0030,
    kCmdMonoLimits = 0x0034,
    kCmdNumTracks = 0x0036,
    kCmdDisplayLimits = 0x003A,
};

const uint8_t kLingoExtended = 0x04;
const uint8_t kStatusPending = 0x06;
// Covers the largest first packet of SendDisplayImage(): 4 bytes of start and length, 3 of lingo
// and command, 2 of transaction ID and 11 of image head make 20. The size limit there takes one
// more byte, which leaves one spare.
const uint32_t kLogoOverhead = 22;
const char kSmallLogo[] = "/usr/sbin/logo_small.bmp";
const char kLargeLogo[] = "/usr/sbin/logo_large.bmp";

uint32_t now()
{
    return os::ticks();
}

} // namespace

LingoExtended::LingoExtended(IpodStateMachine* machine, IpodInterfaceDriver* transport, BmpDriver* bmp)
    : _bmp(bmp)
    , _answer(0)
    , _machine(machine)
    , _transport(transport)
    , _tx()
    , _max_payload(transport->GetMaxReportSize())
    , _known(0)
    , _waiting(0)
    , _extended_notifications(0)
    , _mask_form(0)
    , _send_logo(0)
    , _image_format(2)
    , _get_cover_art(0)
    , _artwork_format_id(0xFFFF)
    , _artwork_width(0)
    , _max_cover_art_width(0)
    , _last_status_request(0)
    , _status_requested(false)
    , _track_length(0)
    , _track_position(0)
    , _track_index(0)
    , _num_tracks(0)
    , _record_count(0)
    , _record_index(0)
    , _logo_offset(0)
    , _logo_chunk_size(0)
    , _logo_chunk(0)
    , _title()
    , _album()
    , _artist()
    , _record_name()
    , _waiters(0)
    , _query_busy(false)
    , _closing(false)
{
    // The logo chunk size and the limit in SendDisplayImage() both come from this capped value,
    // not from what the transport reports.
    if (_max_payload > kBuffer - 2)
        _max_payload = kBuffer - 2;
    bool send_logo = false;
    if (os::GetConfigParam("SendIpodLogo", &send_logo))
        _send_logo = send_logo;
    bool cover_art = false;
    if (os::GetConfigParam("GetCoverArt", &cover_art))
        _get_cover_art = cover_art;
    int width = 0;
    // A missing, zero or negative width leaves the limit at 0. HandleArtworkFormats() then takes
    // no format wider than 0, so artwork stays off.
    if (os::GetConfigParam("MaxCovertArtWidth", &width) && width > 0)
        _max_cover_art_width = static_cast<uint32_t>(width);
    os::log("> Cover Art Max Width %d", static_cast<int>(_max_cover_art_width));
}

LingoExtended::~LingoExtended()
{
    // Waiters hold no global lock while they wait: wake each, and let them
    // leave before anything they use goes.
    _closing = true;
    // _closing ends the loops in WaitFor() and BeginQuery(). The lock is given up in each round
    // because a waiter needs it back before it can count itself out of _waiters.
    while (_waiters > 0) {
        _answer.post();
        os::global_lock_release release;
        os::sleep(1);
    }
    delete _bmp;
}

// Builds a packet with a one-byte length, which counts the lingo, command, optional transaction ID
// and data. SendIndex() with an ID gives 3 + 2 + 4 = 9, so 11 bytes are handed to the transport.
int LingoExtended::Send(uint16_t command, const uint8_t* data, uint32_t n)
{
    const bool with_id = _machine->UseTransactionIds();
    const uint32_t length = 3 + (with_id ? 2 : 0) + n;
    // More than 255 does not fit the length byte: 252 data bytes are the most without an ID, 250
    // with one. Returning here also means that a refused packet uses up no transaction ID.
    if (length > 255)
        return -1;
    uint32_t pos = 0;
    _tx[pos++] = 0x55;
    _tx[pos++] = static_cast<uint8_t>(length);
    _tx[pos++] = kLingoExtended;
    put_be16(_tx + pos, command);
    pos += 2;
    if (with_id) {
        put_be16(_tx + pos, _machine->TakeTransactionId());
        pos += 2;
    }
    if (n)
        memcpy(_tx + pos, data, n);
    return _transport->Send_iAp(_tx, pos + n);
}

int LingoExtended::SendIndex(uint16_t command, uint32_t value)
{
    uint8_t data[4];
    put_be32(data, value);
    return Send(command, data, sizeof data);
}

int LingoExtended::PlayControl(uint8_t code)
{
    // HandleAck() clears this again on an acknowledgement whose status is not "pending".
    _machine->SetCommandPending();
    return Send(0x0029, &code, 1);
}

int LingoExtended::PlayCurrentSelection(uint32_t index)
{
    // Once the iPod acknowledges this with success, HandleAck() forgets the current track's data.
    return SendIndex(0x0028, index);
}

int LingoExtended::RequestPlayStatus()
{
    const uint32_t t = now();
    // Returns 0 without sending if the last request is too recent. The unsigned difference stays
    // right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 0x20 ticks. _status_requested
    // lets the first request through whatever the tick count is.
    if (_status_requested && t - _last_status_request < kStatusInterval)
        return 0;
    _status_requested = true;
    _last_status_request = t;
    return Send(0x001C, nullptr, 0);
}

// Nothing is stored here: when the iPod accepts the mode, HandleAck() asks for it with 0x002C, and
// that answer raises the status update. SetRepeat() works the same way with 0x002F.
int LingoExtended::SetShuffle(uint8_t mode, uint8_t restore)
{
    const uint8_t data[] = { mode, restore };
    return Send(0x002E, data, sizeof data);
}

int LingoExtended::SetRepeat(uint8_t mode, uint8_t restore)
{
    const uint8_t data[] = { mode, restore };
    return Send(0x0031, data, sizeof data);
}

// The answer to 0x0039 starts the logo in HandleDisplayLimits(). The answer to 0x000E picks the
// artwork format, and without that RequestArtwork() sends nothing.
void LingoExtended::OnReady()
{
    const uint8_t audio = 1;
    Send(0x003B, &audio, 1);
    Send(0x0039, nullptr, 0);
    if (_get_cover_art)
        Send(0x000E, nullptr, 0);
}

// First step of an artwork transfer: the count comes back as 0x000D, and HandleTrackInfo() then
// asks for the picture itself. The request is type 7, the track index in 4 bytes and two zero
// bytes.
int LingoExtended::RequestArtworkCount()
{
    uint8_t data[7] = { 7 };
    put_be32(data + 1, _track_index);
    return Send(0x000C, data, sizeof data);
}

int LingoExtended::RequestArtwork()
{
    // Without a known track or a chosen format there is nothing to ask for; 0 is returned as if it
    // had been sent.
    if (_track_length == 0 || _num_tracks == 0 || _artwork_format_id == 0xFFFF)
        return 0;
    return RequestArtworkCount();
}

void LingoExtended::HandleArtworkFormats(const uint8_t* data, uint32_t n)
{
    for (uint32_t at = 0; at + 7 <= n; at += 7) {
        const uint16_t id = get_be16(data + at);
        const uint8_t format = data[at + 2];
        const uint16_t width = get_be16(data + at + 3);
        const uint16_t height = get_be16(data + at + 5);
        os::log("> ID:%d format:%d width:%d height:%d", id, format, width, height);
        // Keeps the widest format within the limit, and the later one of two equal widths. With a
        // limit of 200 and widths 128, 320 and 176, it takes 128, skips 320 and ends with 176.
        if (format == _image_format && width <= _max_cover_art_width
            && (_artwork_format_id == 0xFFFF || width >= _artwork_width)) {
            _artwork_format_id = id;
            _artwork_width = width;
            os::log("> Selected ID:%d", id);
        }
    }
}

void LingoExtended::HandleTrackInfo(const uint8_t* data, uint32_t n)
{
    // Type 7: the artwork count per format, 4-byte entries after the type.
    if (n < 1 || data[0] != 7)
        return;
    int alternative = -1;
    for (uint32_t at = 1; at + 4 <= n; at += 4) {
        const uint16_t id = get_be16(data + at);
        const uint16_t count = get_be16(data + at + 2);
        if (count == 0)
            continue;
        // The picture is requested just in the chosen format and if the track has at least one in
        // it. Other formats with pictures are merely logged.
        if (id == _artwork_format_id) {
            uint8_t request[10];
            put_be32(request, _track_index);
            put_be16(request + 4, id);
            put_be32(request + 6, 0);
            Send(0x0010, request, sizeof request);
            return;
        }
        if (alternative < 0)
            alternative = id;
    }
    if (alternative >= 0)
        os::log("> alternative:%d preferred:%d", alternative, 65535);
}

// Expects a length that ends right after the checksum byte, as Receive() passes it. A body of 9
// bytes with an ID becomes 7, so a short packet shrinks from 12 to 10 bytes. The rebuilt packet
// lives in a local vector and is gone after OnArtwork() returns.
void LingoExtended::HandleArtworkData(const uint8_t* packet, uint32_t length, uint32_t body_offset)
{
    // Handed on as if transaction IDs were off: the ID taken out, the
    // length and checksum made anew.
    const bool large = packet[1] == 0;
    const uint32_t header = large ? 4 : 2;
    const uint32_t body_length = length - header - 1;
    const uint32_t cut = body_offset - 3; // 2 with a transaction ID, else 0
    const uint32_t new_length = body_length - cut;
    std::vector<uint8_t> out;
    out.reserve(length);
    out.push_back(0x55);
    if (large || new_length > 255) {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(new_length >> 8));
        out.push_back(static_cast<uint8_t>(new_length));
    } else {
        out.push_back(static_cast<uint8_t>(new_length));
    }
    const uint8_t* body = packet + header;
    out.insert(out.end(), body, body + 3);
    out.insert(out.end(), body + body_offset, body + body_length);
    // The sum runs over everything after the 0x55 start byte, and the checksum brings it to 0
    // modulo 256: a sum of 0x30 gives 0xD0.
    uint8_t sum = 0;
    for (size_t i = 1; i < out.size(); ++i)
        sum = static_cast<uint8_t>(sum + out[i]);
    out.push_back(static_cast<uint8_t>(-sum));
    _machine->OnArtwork(out.data(), static_cast<uint32_t>(out.size()));
}

void LingoExtended::SetSelected(bool on)
{
    if (!on)
        return;
    // All stored answers count as unknown from here, so the getters ask the iPod again.
    // Deselecting changes nothing.
    _known = 0;
    if (_waiting)
        _answer.post();
}

bool LingoExtended::GetPlayStatus(uint32_t* position, uint32_t* length) const
{
    *position = _track_position;
    *length = _track_length;
    return _known & kPlayStatus;
}

// Returns at once with the stored number, which is 0 until an answer has come. Every call before
// that sends another request; the answer raises a status update if the machine is selected.
uint32_t LingoExtended::GetNumTracks()
{
    if (!(_known & kNumTracks))
        Send(0x0035, nullptr, 0);
    return _num_tracks;
}

uint32_t LingoExtended::GetTrackIndex()
{
    if (!(_known & kTrackIndex))
        Send(0x001E, nullptr, 0);
    return _track_index;
}

const char* LingoExtended::TrackText(uint32_t bit, uint16_t command, char* text)
{
    if (!(_known & kTrackIndex))
        Send(0x001E, nullptr, 0);
    if (_known & bit)
        return text;
    // ForgetTrack() clears the known bits but not the texts, so without this the previous track's
    // text would be returned while the new one is on its way.
    text[0] = 0;
    SendIndex(command, _track_index);
    return text;
}

// Call it after the value is stored, because a set bit tells readers and waiters that the value
// can be used.
void LingoExtended::Mark(uint32_t bits)
{
    _known |= bits;
    if (_waiting & bits)
        _answer.post();
}

void LingoExtended::ForgetTrack()
{
    _num_tracks = _track_length = _track_position = _track_index = 0;
    // Only the track's answers: a database answer still counts.
    _known &= ~static_cast<uint32_t>(kTrackAnswers);
    if (_waiting)
        _answer.post();
}

// Waits until the bit is set, the time is up or the object closes, and needs the global lock held
// on entry. Leaving clears the bit in _waiting for everybody, so one bit can have one waiter at a
// time; BeginQuery() sees to that for the record queries.
bool LingoExtended::WaitFor(uint32_t bit, uint32_t timeout)
{
    if (_known & bit)
        return true;
    const uint32_t start = now();
    _waiting |= bit;
    ++_waiters;
    // A wake-up alone proves nothing, as ForgetTrack() and SetSelected() post too. The bit is
    // checked again and just the rest of the time is waited: 380 of 500 ticks if 120 have passed.
    while (!(_known & bit) && !_closing) {
        const uint32_t elapsed = now() - start;
        if (elapsed >= timeout)
            break;
        // Released for this wait and taken back at the end of the round, so that Receive() can get
        // in while the loop condition is still tested under the lock.
        os::global_lock_release release;
        _answer.wait(timeout - elapsed);
    }
    const bool got = _known & bit;
    if (!got && !_closing)
        os::log("> Timedout: 0x%08X, %u %u", bit, start, now());
    _waiting &= ~bit;
    --_waiters;
    return got;
}

// Lets one record query run at a time, since they share the record fields and known bits. The
// caller must call EndQuery() after true, and must not after false. Counting as a waiter keeps the
// destructor from finishing while this sleeps.
bool LingoExtended::BeginQuery()
{
    ++_waiters;
    while (_query_busy && !_closing) {
        os::global_lock_release release;
        os::sleep(1);
    }
    --_waiters;
    if (_closing)
        return false;
    _query_busy = true;
    return true;
}

void LingoExtended::EndQuery()
{
    _query_busy = false;
}

bool LingoExtended::GetRecordCount(uint8_t category, uint32_t timeout, uint32_t* count)
{
    *count = 0;
    if (!BeginQuery())
        return false;
    // Without this the bit of an earlier query would end the wait at once with an old result. It
    // has to come before the request goes out.
    _known &= ~static_cast<uint32_t>(kRecordCount);
    _record_count = 0;
    Send(0x0018, &category, 1);
    const bool got = WaitFor(kRecordCount, timeout);
    // WaitFor() has already left _waiters, but the lock is held again, so the destructor cannot go
    // on until the caller gives it up.
    if (got && !_closing)
        *count = _record_count;
    EndQuery();
    return got && !_closing;
}

// Gives true with an empty text if the iPod refuses the record, because HandleAck() marks that as
// answered; false means timeout or closing. The text buffer must stay valid while the lock is
// released during the wait.
bool LingoExtended::GetRecordText(uint8_t category, uint32_t index, uint32_t timeout, char* text, size_t room)
{
    if (room)
        text[0] = 0;
    if (!BeginQuery())
        return false;
    _known &= ~static_cast<uint32_t>(kRecord);
    _record_name[0] = 0;
    // Receive() compares the index in the answer with this one, so it must be set before the
    // request.
    _record_index = index;
    uint8_t data[9] = { category };
    put_be32(data + 1, index);
    put_be32(data + 5, 1);
    Send(0x001A, data, sizeof data);
    const bool got = WaitFor(kRecord, timeout) && !_closing;
    if (got && room) {
        strncpy(text, _record_name, room - 1);
        // strncpy() writes no terminator when the name fills the room.
        text[room - 1] = 0;
    }
    EndQuery();
    return got;
}

// Cuts the text after kMaxText bytes, so the target needs room for kMaxText + 1. The received data
// need not end in a zero.
void LingoExtended::StoreText(char* text, const uint8_t* data, uint32_t n)
{
    const uint32_t size = n < kMaxText ? n : kMaxText;
    memcpy(text, data, size);
    text[size] = 0;
}

// The body is the lingo byte, two command bytes, an optional two-byte transaction ID and the data.
// The lingo byte is not looked at here, so the caller must pass packets of this lingo.
void LingoExtended::Receive(const uint8_t* packet, uint32_t length)
{
    if (length < 3)
        return;
    const bool large = packet[1] == 0;
    const uint32_t header = large ? 4 : 2;
    if (length < header + 1)
        return;
    // A zero second byte means that the length follows in two bytes. The stated length is cut to
    // what really arrived without header and checksum: 12 received bytes with a short header allow
    // a body of 9 at most.
    uint32_t body_length = large ? get_be16(packet + 2) : packet[1];
    if (body_length > length - header - 1)
        body_length = length - header - 1;
    if (body_length < 3)
        return;
    const uint8_t* body = packet + header;
    const uint16_t command = get_be16(body + 1);
    uint32_t offset = 3;
    // A body of 3 or 4 bytes has no room for an ID. Keeping the offset at 3 then stops n from
    // wrapping below zero.
    if (_machine->UseTransactionIds() && body_length >= 5)
        offset = 5;
    const uint8_t* data = body + offset;
    const uint32_t n = body_length - offset;

    switch (command) {
    case kCmdAck:
        HandleAck(data, n);
        break;
    case 0x0006:
        os::log("> handleReturnCurrentPlayingTrackChapterPlayStatus");
        break;
    case kCmdRecordCount:
        if (n >= 4) {
            _record_count = get_be32(data);
            Mark(kRecordCount);
        }
        break;
    case kCmdRecord:
        // An answer for another record than the one asked for is not ours.
        if (n >= 4 && get_be32(data) == _record_index) {
            StoreText(_record_name, data + 4, n - 4);
            Mark(kRecord);
        }
        break;
    case kCmdPlayStatus: {
        if (n < 9)
            break;
        _machine->SetLastStatusTime();
        _track_length = get_be32(data);
        _track_position = get_be32(data + 4);
        Mark(kPlayStatus);
        // Part of connecting: until the machine is ready, a play status answer asks for
        // notifications with the 4-byte mask. _mask_form records the form sent, so that
        // HandleAck() knows which one was accepted or refused.
        if (_machine->GetConnectState() != IpodStateMachine::IPOD_CONNSTATE_READY) {
            uint8_t mask[4];
            put_be32(mask, 0x0000001F);
            _mask_form = 4;
            Send(0x0026, mask, sizeof mask);
        }
        const uint8_t state = data[8];
        _machine->OnPlayStatus(_track_length, _track_position,
            state == 1   ? IpodStateMachine::IPOD_PLAYSTATE_PLAYING
                : state == 2 ? IpodStateMachine::IPOD_PLAYSTATE_PAUSED
                             : IpodStateMachine::IPOD_PLAYSTATE_STOPPED);
        break;
    }
    case kCmdTrackIndex:
        if (n >= 4) {
            _track_index = get_be32(data);
            Mark(kTrackIndex);
        }
        break;
    case kCmdTitle:
    case kCmdArtist:
    case kCmdAlbum: {
        char* text = command == kCmdTitle ? _title : command == kCmdArtist ? _artist : _album;
        const uint32_t bit = command == kCmdTitle ? kTitle : command == kCmdArtist ? kArtist : kAlbum;
        StoreText(text, data, n);
        // Stored and marked before the update goes out, so a listener that reads the text on the
        // update gets the new one. An empty answer also counts as known and is not asked for
        // again.
        Mark(bit);
        if (_machine->IsSelected())
            _machine->PostUpdate(command == kCmdTitle ? 26 : command == kCmdArtist ? 27 : 28);
        break;
    }
    case kCmdNotification:
        HandleNotification(data, n);
        break;
    case kCmdShuffle:
    case kCmdRepeat:
        if (_machine->IsSelected())
            _machine->PostUpdate(IpodStateMachine::kUpdateStatus);
        break;
    case kCmdMonoLimits:
        if (n >= 5)
            os::log("> Mono width:%d height:%d, format:0x%02X", get_be16(data), get_be16(data + 2), data[4]);
        break;
    case kCmdNumTracks:
        if (n >= 4) {
            _num_tracks = get_be32(data);
            Mark(kNumTracks);
            if (_machine->IsSelected())
                _machine->PostUpdate(IpodStateMachine::kUpdateStatus);
        }
        break;
    case kCmdDisplayLimits:
        HandleDisplayLimits(data, n);
        break;
    case 0x000D:
        HandleTrackInfo(data, n);
        break;
    case 0x000F:
        HandleArtworkFormats(data, n);
        break;
    case 0x0011:
        // The length is worked out anew from the body, which leaves out any bytes that came after
        // the checksum.
        HandleArtworkData(packet, header + body_length + 1, offset);
        break;
    default:
        break;
    }
}

void LingoExtended::HandleAck(const uint8_t* data, uint32_t n)
{
    if (n < 3)
        return;
    const uint8_t status = data[0];
    const uint16_t full = get_be16(data + 1);
    const uint8_t command = static_cast<uint8_t>(full);
    // Returns before the pending command is cleared, since the command is still running.
    if (status == kStatusPending)
        return; // the final acknowledgement follows
    _machine->ClearCommandPending();
    if (status != 0) {
        os::log("> Extended lingo ACK not OK cmd:0x%04X status:0x%02X", full, status);
        switch (command) {
        case 0x26:
            _extended_notifications = 0;
            // The 4-byte mask was refused, so the one-byte form is tried once.
            if (_mask_form == 4) {
                const uint8_t one = 0x01;
                _mask_form = 1;
                Send(0x0026, &one, 1);
            } else {
                // Both forms refused: asking again would never end.
                os::log("> play status notifications refused in both forms");
                _mask_form = 0;
            }
            break;
        case 0x32:
            os::log("> SetDisplay Image failed");
            break;
        case 0x18:
            // A refusal is marked as an answer with count 0, so the waiting query ends now instead
            // of running into its timeout. The record name below is treated the same way.
            _record_count = 0;
            Mark(kRecordCount);
            break;
        case 0x1A:
            _record_name[0] = 0;
            Mark(kRecord);
            break;
        default:
            break;
        }
        return;
    }
    switch (command) {
    case 0x26:
        // True for the 4-byte form alone; after the one-byte form, play commands are followed by a
        // poll, see the end of this method.
        _extended_notifications = _mask_form == 4;
        _machine->SetConnectState(IpodStateMachine::IPOD_CONNSTATE_READY);
        break;
    case 0x28:
        ForgetTrack();
        break;
    case 0x2E:
        Send(0x002C, nullptr, 0);
        break;
    case 0x31:
        Send(0x002F, nullptr, 0);
        break;
    case 0x32:
        // The next chunk goes out when the last one is acknowledged. With 2500 bytes and chunks of
        // 1000, the offsets are 0, 1000 and 2000; the third acknowledgement gives 3000 and ends
        // the transfer.
        _logo_offset += _logo_chunk_size;
        ++_logo_chunk;
        if (_send_logo && _logo_offset < _bmp->GetDataSize())
            SendNextLogoChunk();
        break;
    default:
        break;
    }
    if (!_extended_notifications && (command == 0x28 || command == 0x29))
        _machine->PollPlayStatus();
}

void LingoExtended::HandleNotification(const uint8_t* data, uint32_t n)
{
    if (n < 1)
        return;
    const uint8_t type = data[0];
    const uint32_t value32 = n >= 5 ? get_be32(data + 1) : 0;
    switch (type) {
    case 1:
        // Must come before the new index is stored, because it sets _track_index to 0 and clears
        // its bit.
        ForgetTrack();
        _track_index = value32;
        Mark(kTrackIndex);
        _machine->OnPlayStatusChange(1, 0);
        break;
    case 2:
    case 3:
        _machine->EndSeek();
        break;
    case 4:
        _track_position = value32;
        Mark(kPlayStatus);
        // This notification brings the position but no length, so a length of 0 has to be fetched
        // by a poll.
        if (_track_length == 0) {
            _machine->PollPlayStatus();
        } else if (_num_tracks != 0) {
            // Missing texts are asked for again on every position report until they arrive, so a
            // lost answer is made up for. The artwork count is tied to the missing album and stops
            // being asked for along with it.
            if (!(_known & kTitle))
                GetTitle();
            if (!(_known & kArtist))
                GetArtist();
            if (!(_known & kAlbum)) {
                GetAlbum();
                if (_artwork_format_id != 0xFFFF)
                    RequestArtworkCount();
            }
        }
        _machine->OnPlayStatusChange(4, 0);
        break;
    case 5:
    case 7:
    case 8:
    case 9:
        _machine->OnPlayStatusChange(type, value32);
        break;
    case 6:
    case 11:
        _machine->OnPlayStatusChange(type, n >= 2 ? data[1] : 0);
        break;
    case 10:
        break;
    default:
        _machine->OnPlayStatusChange(type, 0);
        break;
    }
}

void LingoExtended::HandleDisplayLimits(const uint8_t* data, uint32_t n)
{
    bool small = false;
    bool large = false;
    for (uint32_t at = 0; at + 5 <= n; at += 5) {
        const uint16_t width = get_be16(data + at);
        const uint16_t height = get_be16(data + at + 2);
        if (data[at + 4] != _image_format)
            continue;
        // Both sides must be larger than the limits: 176 x 132 gets the small logo, 320 x 240 the
        // large one. A display that passes the large test passes the small one too, so checking
        // small below is enough.
        if (width > 165 && height > 53)
            small = true;
        if (width > 309 && height > 100)
            large = true;
    }
    if (!small)
        return;
    if (!_bmp->Load(large ? kLargeLogo : kSmallLogo))
        return;
    // Without this check the unsigned subtraction below would wrap to a huge chunk size. A payload
    // of 500 gives chunks of 478 bytes.
    if (_max_payload <= kLogoOverhead) {
        os::log("Server:: largest payload %u leaves no room for the logo", _max_payload);
        return;
    }
    _logo_chunk_size = _max_payload - kLogoOverhead;
    _logo_offset = 0;
    _logo_chunk = 0;
    const uint32_t size = _bmp->GetDataSize();
    SendDisplayImage(0, _bmp->GetData(), size < _logo_chunk_size ? size : _logo_chunk_size);
}

// The caller must make sure that the offset lies inside the data, or remaining would wrap. The
// last chunk may be shorter than the others.
void LingoExtended::SendNextLogoChunk()
{
    const uint32_t remaining = _bmp->GetDataSize() - _logo_offset;
    SendDisplayImage(_logo_chunk, _bmp->GetData() + _logo_offset,
        remaining < _logo_chunk_size ? remaining : _logo_chunk_size);
}

// Sends one piece of the logo; index 0 also carries the image head. With 478 pixel bytes and an ID
// the length is 11 + 478 + 3 + 2 = 494, which needs the long header and makes 498 bytes, within
// the 499 that a payload of 500 allows.
int LingoExtended::SendDisplayImage(uint16_t index, const uint8_t* pixels, uint32_t n)
{
    const bool with_id = _machine->UseTransactionIds();
    // Packet index, and for the first the format, width, height and stride.
    const uint32_t head = index == 0 ? 11 : 2;
    const uint32_t value = head + n + 3 + (with_id ? 2 : 0);
    const bool small = value <= (with_id ? 250u : 252u);
    const uint32_t packet_size = (small ? 2 : 4) + value;
    // Tested before _tx is written and before a transaction ID is taken, so a refused packet
    // leaves no trace.
    if (packet_size > _max_payload - 1) {
        os::log("Server:: Error max packet payload size exceeded: %d > %d", static_cast<int>(packet_size),
            static_cast<int>(_max_payload));
        return -1;
    }
    uint32_t pos = 0;
    _tx[pos++] = 0x55;
    if (small) {
        _tx[pos++] = static_cast<uint8_t>(value);
    } else {
        _tx[pos++] = 0;
        put_be16(_tx + pos, static_cast<uint16_t>(value));
        pos += 2;
    }
    _tx[pos++] = kLingoExtended;
    put_be16(_tx + pos, 0x0032);
    pos += 2;
    if (with_id) {
        put_be16(_tx + pos, _machine->TakeTransactionId());
        pos += 2;
    }
    put_be16(_tx + pos, index);
    pos += 2;
    if (index == 0) {
        _tx[pos++] = _image_format;
        put_be16(_tx + pos, static_cast<uint16_t>(_bmp->GetWidth()));
        put_be16(_tx + pos + 2, static_cast<uint16_t>(_bmp->GetHeight()));
        // The stride is two bytes per pixel, with no padding at the end of a row.
        put_be32(_tx + pos + 4, _bmp->GetWidth() * 2);
        pos += 8;
    }
    memcpy(_tx + pos, pixels, n);
    return _transport->Send_iAp(_tx, pos + n);
}

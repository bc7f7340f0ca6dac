/*
 * Answers the iPod's digital-audio packets and passes each track's audio values to the host. A
 * received packet goes through Parse into a Packet, rx picks the action by command, and a reply
 * goes through Reply and Build into _tx and out by the host's Send_iAp. The iPod's transaction ID
 * must be stored with the host before a reply is built, because Reply reads it back from there;
 * SendVideoDelay starts an exchange itself and takes a fresh ID instead.
 */
#include "drivers/linux_hx700/lingo_digital_audio.h"

#include "lib/base/byte_order.h"
#include "os/log.h"

#include <string.h>

namespace ipod_digital_audio {

bool Parse(const uint8_t* packet, size_t length, bool use_transaction_ids, Packet* out)
{
    if (length < 4 || packet[0] != kStartByte)
        return false;
    size_t header; // start, length field(s), lingo, command
    size_t end; // where the checksum is
    // A zero length byte marks the large form: the real length is then big-endian in bytes 2 and
    // 3, which moves lingo and command to bytes 4 and 5.
    if (packet[1] != 0) {
        header = 4;
        // The length counts what follows it, up to the checksum: with 6, bytes 2 to 7 are covered
        // and the checksum is at 8.
        end = 2 + size_t(packet[1]);
    } else {
        if (length < 6)
            return false;
        header = 6;
        end = 4 + size_t(get_be16(packet + 2));
    }
    if (packet[header - 2] != kLingo)
        return false;
    // A packet cut short keeps the data that arrived, so callers must check data_length before
    // reading.
    if (end > length)
        end = length;
    size_t data = header + (use_transaction_ids ? 2 : 0);
    // Keeps the ID read and the subtraction below in range: a small packet with IDs and a length
    // of 2 has end 4 but data 6.
    if (end < data)
        return false;
    out->command = packet[header - 1];
    out->has_transaction_id = use_transaction_ids;
    out->transaction_id = use_transaction_ids ? get_be16(packet + header) : 0;
    // Points into packet, so the result lasts no longer than that buffer.
    out->data = packet + data;
    out->data_length = end - data;
    return true;
}

size_t Build(uint8_t command, bool has_id, uint16_t id, const uint8_t* data, size_t data_length, uint8_t* out,
    size_t capacity)
{
    size_t l = 2 + (has_id ? 2 : 0) + data_length; // lingo, command, ID, data
    // The length has one byte here; l is at least 2, so it cannot read as the large form's zero.
    if (l > 255 || l + 2 > capacity)
        return 0;
    out[0] = kStartByte;
    out[1] = uint8_t(l);
    out[2] = kLingo;
    out[3] = command;
    size_t at = 4;
    if (has_id) {
        put_be16(out + at, id);
        at += 2;
    }
    if (data_length)
        memcpy(out + at, data, data_length);
    return l + 2;
}

} // namespace ipod_digital_audio

using namespace ipod_digital_audio;

LingoDigitalAudio::LingoDigitalAudio(LingoDigitalAudioHost* host)
    : _host(host)
{
    memset(_tx, 0, sizeof _tx);
}

void LingoDigitalAudio::Reply(uint8_t command, const uint8_t* data, size_t length)
{
    bool ids = _host->UseTransactionIds();
    size_t n = Build(command, ids, ids ? _host->IpodTransactionId() : 0, data, length, _tx, sizeof _tx);
    if (n)
        _host->Send_iAp(_tx, uint16_t(n));
}

void LingoDigitalAudio::Acknowledge(uint8_t status, uint8_t command)
{
    const uint8_t data[2] = { status, command };
    Reply(kAck, data, sizeof data);
}

void LingoDigitalAudio::SendVideoDelay(uint32_t value)
{
    uint8_t data[4];
    put_be32(data, value);
    bool ids = _host->UseTransactionIds();
    size_t n = Build(kSetVideoDelay, ids, ids ? _host->TakeTransactionId() : 0, data, sizeof data, _tx, sizeof _tx);
    if (n)
        _host->Send_iAp(_tx, uint16_t(n));
}

void LingoDigitalAudio::rx(const uint8_t* packet, size_t length)
{
    Packet p;
    if (!Parse(packet, length, _host->UseTransactionIds(), &p)) {
        os::log("Server:: LingoDigitalAudio: short packet len:%d", int(length));
        return;
    }
    switch (p.command) {
    case kIpodAck:
        if (p.data_length < 1) {
            os::log("Server:: LingoDigitalAudio: short packet cmd:0x%02X len:%d", p.command, int(length));
            return;
        }
        if (p.data[0] != kStatusOk)
            os::log("> Audio iPod Ack status %d:", p.data[0]);
        return;
    case kGetAccessorySampleRateCaps: {
        if (p.has_transaction_id)
            _host->SetIpodTransactionId(p.transaction_id);
        uint8_t rates[12];
        for (int i = 0; i < 3; ++i)
            put_be32(rates + 4 * i, kRates[i]);
        Reply(kRetAccessorySampleRateCaps, rates, sizeof rates);
        return;
    }
    case kNewTrackAudioAttributes:
        // Checked before the acknowledgement, so a short packet gets neither an answer nor a
        // callback.
        if (p.data_length < 12) {
            os::log("Server:: LingoDigitalAudio: short packet cmd:0x%02X len:%d", p.command, int(length));
            return;
        }
        if (p.has_transaction_id)
            _host->SetIpodTransactionId(p.transaction_id);
        Acknowledge(kStatusOk, kNewTrackAudioAttributes);
        _host->OnTrackAudioInfo(get_be32(p.data), get_be32(p.data + 4), get_be32(p.data + 8));
        return;
    default:
        os::log("Server:: LingoDigitalAudio: Unknown command");
        if (p.has_transaction_id)
            _host->SetIpodTransactionId(p.transaction_id);
        Acknowledge(kStatusUnknownCommand, p.command);
        return;
    }
}

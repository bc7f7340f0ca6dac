#pragma once
// Lingo 0x0A of iAP, digital audio: the rates the unit takes, the iPod's
// audio attributes of each track, the video delay. The packet work is done by
// pure functions (build and parse, no I/O) that the handler, the tests and
// the fuzz target share.

#include <stddef.h>
#include <stdint.h>

namespace ipod_digital_audio {

const uint8_t kLingo = 0x0A;
const uint8_t kStartByte = 0x55;

enum Command : uint8_t {
    kAck = 0x00, // unit to iPod: status, command
    kIpodAck = 0x01, // iPod to unit: status, command
    kGetAccessorySampleRateCaps = 0x02,
    kRetAccessorySampleRateCaps = 0x03,
    kNewTrackAudioAttributes = 0x04,
    kSetVideoDelay = 0x05,
};

const uint8_t kStatusOk = 0x00;
const uint8_t kStatusUnknownCommand = 0x05;
const uint32_t kRates[3] = { 32000, 44100, 48000 };

// A received lingo 0x0A packet, as far as its header goes.
struct Packet {
    uint8_t command;
    bool has_transaction_id;
    uint16_t transaction_id;
    const uint8_t* data; // command data, without the checksum
    size_t data_length;
};

// Parses packet (small or large form, with or without a transaction ID by
// use_transaction_ids). False when it is too short for its header or not of
// this lingo. The data stop at the packet's own length field or at length,
// whichever comes first.
bool Parse(const uint8_t* packet, size_t length, bool use_transaction_ids, Packet* out);

// Builds a small-form packet without its checksum (what Send_iAp takes):
// start byte, length, lingo, command, the transaction ID when has_id, data.
// Returns its length, or 0 when it does not fit in capacity.
size_t Build(uint8_t command, bool has_id, uint16_t id, const uint8_t* data, size_t data_length, uint8_t* out,
    size_t capacity);

} // namespace ipod_digital_audio

// What lingo 0x0A needs from the iPod's state machine and its link.
class LingoDigitalAudioHost {
public:
    virtual ~LingoDigitalAudioHost() = default;
    virtual bool UseTransactionIds() = 0;
    // The next transaction ID of an outgoing packet; advances the counter.
    virtual uint16_t TakeTransactionId() = 0;
    virtual void SetIpodTransactionId(uint16_t id) = 0;
    virtual uint16_t IpodTransactionId() = 0;
    // packet without its checksum.
    virtual int Send_iAp(const uint8_t* packet, uint16_t length) = 0;
    virtual void OnTrackAudioInfo(uint32_t rate, uint32_t sound_check, uint32_t volume_adjust) = 0;
};

class LingoDigitalAudio {
public:
    explicit LingoDigitalAudio(LingoDigitalAudioHost* host);
    virtual ~LingoDigitalAudio() = default;
    LingoDigitalAudio(const LingoDigitalAudio&) = delete;
    LingoDigitalAudio& operator=(const LingoDigitalAudio&) = delete;

    // A received packet of lingo 0x0A (the state machine's dispatch).
    void rx(const uint8_t* packet, size_t length);
    // Command 0x05 with value (ms).
    void SendVideoDelay(uint32_t value);

private:
    void Reply(uint8_t command, const uint8_t* data, size_t length);
    void Acknowledge(uint8_t status, uint8_t command);

    LingoDigitalAudioHost* _host;
    uint8_t _tx[24];
};

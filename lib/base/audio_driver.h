#pragma once
// The unit's audio processors as the audio controller sees them: zone
// volumes, volume limits and balances, the subwoofer, tone, input and mute.
// Zones are indexes 0 to 3. A bool result is true when the register writes
// succeeded; a value outside its range is refused (false, nothing written).
//
// Levels: volumes and limits are steps 0 to 24, balances 0 to 14 (7 =
// centre), bass, middle and treble 0 to 14 (7 = flat). Mute states: 1 =
// muted, 2 = not muted.
//
// Between BeginUpdate and EndUpdate the stored-value setters (SetBalance,
// SetSubLimit, SetSubOutZone, SetVolumeLimit, SetVolume) only store their
// value and answer false; EndUpdate writes every level once.
//
// No lock of its own: callers hold the global lock.

#include "lib/base/device.h"

#include <stdint.h>

class AudioDriver : public Driver {
public:
    const char* GetType() override { return "audio"; }

    virtual uint8_t GetZoneCount() = 0;
    // Input selector from the source id (0 to 6), input gain from the source
    // type (0 to 12).
    virtual bool SelectInput(uint8_t id, uint8_t type) = 0;
    // 1 mutes, any other value unmutes.
    virtual bool SetMute(int state) = 0;
    // 2 when the processor is not muted, else 1.
    virtual int GetMute() = 0;
    virtual bool SetBalance(uint8_t zone, uint8_t value) = 0;
    virtual uint8_t GetBalance(uint8_t zone) = 0;
    // Subwoofer low-pass corner: values 2 to 5.
    virtual bool SetLowPass(uint8_t zone, int value) = 0;
    virtual int GetLowPass() = 0;
    virtual bool SetHighPass(uint8_t zone, int value) = 0;
    virtual int GetHighPass() = 0;
    virtual bool SetSubLimit(uint8_t zone, uint8_t value) = 0;
    virtual uint8_t GetSubLimit(uint8_t zone) = 0;
    // The zone whose volume the subwoofer follows.
    virtual bool SetSubOutZone(uint8_t zone) = 0;
    virtual uint8_t GetSubOutZone() = 0;
    virtual bool SetBassTreble(uint8_t zone, uint8_t bass, uint8_t treble) = 0;
    virtual bool SetMiddle(uint8_t zone, uint8_t level) = 0;
    virtual int GetBass() = 0;
    virtual int GetTreble() = 0;
    virtual bool SetVolumeLimit(uint8_t zone, uint8_t value) = 0;
    virtual uint8_t GetVolumeLimit(uint8_t zone) = 0;
    virtual bool SetVolume(uint8_t zone, uint8_t value) = 0;
    virtual uint8_t GetVolume(uint8_t zone) = 0;
    // Writes every register again (after a power cycle of the processors).
    virtual bool ApplyAll() = 0;
    virtual void BeginUpdate() = 0;
    virtual bool EndUpdate() = 0;
    // On a three-zone unit, drives the third zone at a fixed level (the
    // output shared with other head units).
    virtual bool SetFixedZoneOutput(bool fixed) = 0;
};

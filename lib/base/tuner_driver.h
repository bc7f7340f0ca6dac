#pragma once
// The interface of the AM/FM/marine VHF tuner's driver, as the tuner
// controller uses it. Frequencies are in Hz. Events reach the owner through
// the Driver callback with the bits below.

#include "lib/base/device.h"

#include <stdint.h>

class TunerDriver : public Driver {
public:
    enum Band : int32_t { BandNone = 0, BandFM = 1, BandAM = 2, BandMarine = 3 };
    enum Region : int32_t { RegionUSA = 0, RegionEurope = 1, RegionJapan = 2, RegionAustralasia = 3 };
    enum PowerStatus : int32_t { PowerOn = 1, PowerOff = 2 };

    // Event bits passed to the callback.
    static constexpr uint32_t kEventFrequency = 1;
    static constexpr uint32_t kEventSeekEnded = 2;
    static constexpr uint32_t kEventLevel = 4;
    static constexpr uint32_t kEventRdsOrRegion = 8;
    static constexpr uint32_t kEventReset = 16;

    // Alignment commands of GetAlignment / SetAlignment.
    static constexpr int kAlignReadMeasurement = 0;
    static constexpr int kAlignWriteValue = 1;
    static constexpr int kAlignReinitialise = 2;
    static constexpr int kAlignStartMeasurement = 3;
    static constexpr int kAlignWriteValue2 = 5;

    ~TunerDriver() override = default;
    const char* GetType() override { return "Tuner"; }

    virtual void Activate() = 0;
    virtual bool IsActive() = 0;
    virtual void Deactivate() = 0;
    virtual void SetPowerState(PowerStatus state) = 0;
    virtual uint32_t GetMaxFreq() = 0;
    virtual uint32_t GetMinFreq() = 0;
    virtual uint32_t GetStep() = 0;
    virtual uint32_t GetMaxFreqFor(Band band, Region region) = 0;
    virtual uint32_t GetMinFreqFor(Band band, Region region) = 0;
    virtual uint32_t GetStepFor(Band band, Region region) = 0;
    virtual bool SetFrequency(uint32_t hz) = 0;
    virtual void ScanForward() = 0;
    virtual void ScanBackward() = 0;
    virtual bool IsScanning() = 0;
    virtual void StopScaning() = 0;
    virtual uint32_t GetFrequency() = 0;
    virtual uint8_t GetSignalLevel() = 0;
    // The RDS programme-service text, at most 8 characters, NUL-terminated.
    virtual const char* GetRdsText() = 0;
    virtual void SetBand(Band band, uint32_t hz) = 0;
    virtual Band GetBand() = 0;
    virtual void SetRegion(Region region) = 0;
    virtual Region GetRegion() = 0;
    virtual bool GetAlignment(int command, uint8_t* buffer, int length) = 0;
    virtual bool SetAlignment(int command, const uint8_t* buffer, int length) = 0;
};

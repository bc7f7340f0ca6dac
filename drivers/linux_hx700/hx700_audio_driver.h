#pragma once
// The unit's audio processors: a TDA7718 (or the register-compatible
// alternative part) on "/dev/i2c-0" for zones 1 and 2 and the subwoofer, and
// with three or four zones a second one on "/dev/i2c-1" for zones 3 and 4,
// both at slave address 0x44.
//
// The driver keeps a shadow of the processor's 21 registers and turns zone
// volumes, limits and balances into attenuator codes. Every register write
// is one bus transaction: the subaddress with the auto-increment bit (0x20),
// then the shadow bytes from that subaddress on. A failed write leaves the
// shadow holding the new value, so the next write of that register sends it
// again.
//
// Configuration read at construction: "NumZones" (2 to 4; missing gives 2,
// other values are clamped), "StartSxaClient" (input selector table) and
// "useTDA7718" (initial register image). Nothing is written to the chips
// before the first EndUpdate or ApplyAll.
//
// When the second chip cannot be opened, the unit runs on the first chip
// alone with the configured zone count: zones 3 and 4 keep their values
// (the subwoofer of a three-zone unit still follows zone 3), but a change to
// either of them answers false.

#include "drivers/linux_hx700/i2c_dev.h"
#include "lib/base/audio_driver.h"

#include <stdint.h>

class Hx700AudioDriver : public AudioDriver {
public:
    static constexpr int kRegisterCount = 21;
    static constexpr int kMaxZones = 4;
    static constexpr unsigned kSlaveAddress = 0x44;

    Hx700AudioDriver();
    ~Hx700AudioDriver() override;

    uint8_t GetZoneCount() override { return _numZones; }
    bool SelectInput(uint8_t id, uint8_t type) override;
    bool SetMute(int state) override;
    int GetMute() override;
    bool SetBalance(uint8_t zone, uint8_t value) override;
    uint8_t GetBalance(uint8_t zone) override;
    bool SetLowPass(uint8_t zone, int value) override;
    int GetLowPass() override;
    bool SetHighPass(uint8_t zone, int value) override;
    int GetHighPass() override;
    bool SetSubLimit(uint8_t zone, uint8_t value) override;
    uint8_t GetSubLimit(uint8_t zone) override;
    bool SetSubOutZone(uint8_t zone) override;
    uint8_t GetSubOutZone() override { return _subOutZone; }
    bool SetBassTreble(uint8_t zone, uint8_t bass, uint8_t treble) override;
    bool SetMiddle(uint8_t zone, uint8_t level) override;
    int GetBass() override;
    int GetTreble() override;
    bool SetVolumeLimit(uint8_t zone, uint8_t value) override;
    uint8_t GetVolumeLimit(uint8_t zone) override;
    bool SetVolume(uint8_t zone, uint8_t value) override;
    uint8_t GetVolume(uint8_t zone) override;
    bool ApplyAll() override;
    void BeginUpdate() override { _hold = true; }
    bool EndUpdate() override;
    bool SetFixedZoneOutput(bool fixed) override;

    // The register image (for diagnostics and tests).
    const uint8_t* GetRegisters() const { return _regs; }

    // Register arithmetic, shared with the tests.
    // Gain in dB of volume step 0 to 24.
    static int VolumeGain(uint8_t step);
    // Tone code of a level 0 to 14 (7 flat); above 14 gives 15.
    static uint8_t ToneCode(uint8_t level);
    static int ToneLevel(uint8_t code);
    // Attenuator code of a level in dB (clamped to -80 ... +15).
    static uint8_t AttenuatorCode(int db);

private:
    bool OpenChip(i2c_dev& chip, const char* path);
    // Writes count shadow registers from subaddress on to one chip.
    bool WriteRegisters(i2c_dev& chip, uint8_t subaddress, uint8_t count);
    // Writes bytes as registers from subaddress on to one chip.
    bool WriteBytes(i2c_dev& chip, uint8_t subaddress, const uint8_t* bytes, uint8_t count);
    // One register to chip A and, on a unit with a second chip, to chip B.
    bool WriteRegister(uint8_t subaddress);
    // Bits 0-4 of register subaddress to the tone code of level, then written.
    bool WriteTone(uint8_t subaddress, uint8_t level);
    // Performs a level update unless held: the result of a stored-value setter.
    bool StoredValueChanged(uint8_t zone);
    bool LevelUpdate();
    // Output pair of zone: the first and second output levels in dB.
    void ZonePair(uint8_t zone, int* first, int* second) const;
    int SubLevel() const;
    // Attenuator register value of a level: its code with bit 7 of the
    // register as initialised.
    uint8_t AttenuatorByte(uint8_t subaddress, int db) const;

    i2c_dev _chipA;
    i2c_dev _chipB;
    uint8_t _regs[kRegisterCount];
    uint8_t _tx[kRegisterCount + 1];
    uint8_t _balance[kMaxZones];
    uint8_t _volumeLimit[kMaxZones];
    uint8_t _volume[kMaxZones];
    uint8_t _subLimit;
    uint8_t _subOutZone;
    uint8_t _numZones;
    int _transferLength;
    bool _useTDA7718;
    bool _sxa;
    bool _fixedZoneOutput;
    bool _hold;
};

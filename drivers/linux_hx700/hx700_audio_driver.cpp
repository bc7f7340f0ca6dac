/*
 * Turns zone volumes, limits, balances and tone settings into register values for one or two audio
 * processors and sends them over I2C. Setters for input, mute, tone and low pass change their bits
 * in the shadow _regs and write the register at once. Setters for volume, balance, limits and the
 * subwoofer zone store a number, from which LevelUpdate recomputes the attenuators of both chips.
 * BeginUpdate makes StoredValueChanged skip that step, so several changes can go out together at
 * EndUpdate. Both chips share one shadow, but chip B's levels are built in a local buffer.
 */
#include "drivers/linux_hx700/hx700_audio_driver.h"

#include "os/log.h"
#include "os/os.h"
#include "os/paths.h"

#include <errno.h>
#include <string.h>

namespace {

constexpr const char* CHIP_A_PATH = "/dev/i2c-0";
constexpr const char* CHIP_B_PATH = "/dev/i2c-1";

// The processor's auto-increment flag, ORed into the subaddress byte.
constexpr uint8_t AUTO_INCREMENT = 0x20;

// Registers.
constexpr uint8_t REG_INPUT = 0;
constexpr uint8_t REG_MUTE = 4;
constexpr uint8_t REG_GAIN = 8;
constexpr uint8_t REG_TREBLE = 9;
constexpr uint8_t REG_MIDDLE = 10;
constexpr uint8_t REG_BASS = 11;
constexpr uint8_t REG_LOW_PASS = 12;
constexpr uint8_t REG_LEVELS = 13; // zone pairs 13/14, 15/16, subwoofer 17/18
constexpr uint8_t LEVELS_CHIP_A = 6;
constexpr uint8_t LEVELS_CHIP_B = 4;

constexpr uint8_t MUTE_ON = 0x20; // bit 5: muted
constexpr uint8_t MUTE_OFF = 0x01; // bit 0: playing
constexpr uint8_t INPUT_MASK = 0x07;
constexpr uint8_t GAIN_MASK = 0x3F;
constexpr uint8_t TONE_MASK = 0x1F;
constexpr uint8_t LOW_PASS_MASK = 0x03;
constexpr uint8_t ATTENUATOR_MASK = 0x7F;

constexpr uint8_t MAX_STEP = 24;
constexpr uint8_t MAX_BALANCE = 14;
constexpr uint8_t BALANCE_CENTRE = 7;
constexpr uint8_t MAX_ZONE = 3;
constexpr uint8_t MAX_SOURCE_ID = 6;
constexpr uint8_t MAX_SOURCE_TYPE = 12;

constexpr int MIN_DB = -80;
constexpr int MAX_ATTENUATOR_DB = 15;
constexpr int MAX_SUB_DB = 14;
constexpr int FIXED_ZONE_DB = 2;
// A subwoofer limit of 18 leaves the zone's gain unchanged; 24 adds 6 dB and 1 takes off 17 dB.
constexpr int SUB_LIMIT_OFFSET = 18;

const uint8_t TDA7718_IMAGE[Hx700AudioDriver::kRegisterCount] = { 0x1F, 0xFF, 0xFF, 0xFF, 0xCE, 0xFF, 0xFF,
    0xA3, 0x80, 0xFF, 0xBF, 0xBF, 0x7E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE0, 0x7E };
const uint8_t ALTERNATIVE_IMAGE[Hx700AudioDriver::kRegisterCount] = { 0x3F, 0xFF, 0xFF, 0x7F, 0x5E, 0xFF,
    0xCF, 0xC0, 0xBE, 0x9E, 0xEC, 0xBE, 0x2E, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0x7C, 0x7E };

const int VOLUME_GAIN_DB[MAX_STEP + 1] = { -80, -60, -54, -49, -45, -40, -36, -31, -27, -22, -18, -15, -11,
    -7, -4, -1, 2, 4, 6, 8, 10, 11, 12, 13, 14 };
// Indexed by the distance from the centre: balance 10 is 3 steps away and takes 15 dB off one
// side.
const int BALANCE_DB[BALANCE_CENTRE + 1] = { 0, 3, 7, 15, 18, 25, 32, 80 };

const uint8_t TDA7718_GAIN[MAX_SOURCE_TYPE + 1] = { 0, 36, 1, 36, 36, 36, 0, 36, 0, 0, 0, 13, 36 };
const uint8_t ALTERNATIVE_GAIN[MAX_SOURCE_TYPE + 1] = { 0, 31, 31, 30, 30, 30, 0, 30, 0, 0, 0, 16, 36 };

// Selector values by source id. Id 5 gives 2 here and 3 in the SXA table.
const uint8_t STANDARD_INPUT[MAX_SOURCE_ID + 1] = { 4, 4, 4, 0, 0, 2, 3 };
const uint8_t SXA_INPUT[MAX_SOURCE_ID + 1] = { 4, 4, 0, 0, 2, 3, 1 };

int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace

Hx700AudioDriver::Hx700AudioDriver()
    : _subLimit(0)
    , _subOutZone(0)
    , _numZones(2)
    , _transferLength(0)
    , _useTDA7718(false)
    , _sxa(false)
    , _fixedZoneOutput(false)
    , _hold(false)
{
    memset(_regs, 0, sizeof _regs);
    memset(_tx, 0, sizeof _tx);
    // memset can fill these arrays with a value other than zero because their elements are single
    // bytes. A limit of MAX_STEP restricts nothing.
    memset(_balance, BALANCE_CENTRE, sizeof _balance);
    memset(_volumeLimit, MAX_STEP, sizeof _volumeLimit);
    memset(_volume, 0, sizeof _volume);

    // Without chip A the configuration is not read: the unit stays at 2 zones with an all-zero
    // shadow.
    if (!OpenChip(_chipA, CHIP_A_PATH))
        return; // every later write fails

    int zones = 0;
    if (!os::GetConfigParam("NumZones", &zones)) {
        os::log("Server:: Audio: NumZones not configured, using 2 zones");
        zones = 2;
    } else if (zones < 2 || zones > kMaxZones) {
        int clamped = clamp(zones, 2, kMaxZones);
        os::log("Server:: Audio: NumZones %d outside 2..%d, using %d zones", zones, kMaxZones, clamped);
        zones = clamped;
    }
    // The configured zone count stands even if this open fails, so code that writes to chip B must
    // also test is_open.
    if (zones > 2 && !OpenChip(_chipB, CHIP_B_PATH))
        os::log("Error:: Audio: no second processor, zones 3 and 4 stay silent");
    _numZones = static_cast<uint8_t>(zones);

    bool sxa = false;
    if (os::GetConfigParam("StartSxaClient", &sxa))
        _sxa = sxa;
    bool tda = false;
    if (os::GetConfigParam("useTDA7718", &tda))
        _useTDA7718 = tda;
    memcpy(_regs, _useTDA7718 ? TDA7718_IMAGE : ALTERNATIVE_IMAGE, sizeof _regs);
}

Hx700AudioDriver::~Hx700AudioDriver() = default;

bool Hx700AudioDriver::OpenChip(i2c_dev& chip, const char* path)
{
    std::string full = os::fixed_path(path);
    if (!chip.open(full)) {
        os::log("Error:: Audio: cannot open %s: %s", path, strerror(errno));
        return false;
    }
    if (!chip.set_slave(kSlaveAddress)) {
        os::log("Error:: Audio: cannot address the processor on %s: %s", path, strerror(errno));
        // Closed again so that a chip that could not be addressed does not count as open in the
        // later is_open tests.
        chip.close();
        return false;
    }
    return true;
}

// --- Register arithmetic ---------------------------------------------------

int Hx700AudioDriver::VolumeGain(uint8_t step)
{
    return VOLUME_GAIN_DB[step > MAX_STEP ? MAX_STEP : step];
}

// The code counts up to the centre and down after it: levels 0 to 6 give 8 to 14, level 7 gives
// 31, and levels 8 to 14 give 30 to 24.
uint8_t Hx700AudioDriver::ToneCode(uint8_t level)
{
    if (level < BALANCE_CENTRE)
        return static_cast<uint8_t>(level + 8);
    if (level <= MAX_BALANCE)
        return static_cast<uint8_t>(38 - level);
    return 15;
}

// Inverse of ToneCode for levels 0 to 14. Codes 15 and 31 both read back as 7, so a level above
// 14, stored as 15, reads as flat.
int Hx700AudioDriver::ToneLevel(uint8_t code)
{
    int c = code & TONE_MASK;
    return c <= 15 ? c - 8 : 38 - c;
}

// Gains are their own code and attenuation starts above 16: 2 dB gives 2, -1 dB gives 17 and -80
// dB gives 96.
uint8_t Hx700AudioDriver::AttenuatorCode(int db)
{
    db = clamp(db, MIN_DB, MAX_ATTENUATOR_DB);
    return static_cast<uint8_t>(db >= 0 ? db : 16 - db);
}

uint8_t Hx700AudioDriver::AttenuatorByte(uint8_t subaddress, int db) const
{
    return static_cast<uint8_t>((_regs[subaddress] & ~ATTENUATOR_MASK) | AttenuatorCode(db));
}

// The lower of volume and limit sets the level, then balance lowers one side and never raises the
// other. Volume 20 with limit 16 uses step 16, which is 2 dB; balance 10 then makes the first
// output 2 - 15 = -13 dB and leaves the second at 2 dB.
void Hx700AudioDriver::ZonePair(uint8_t zone, int* first, int* second) const
{
    uint8_t step = _volume[zone] < _volumeLimit[zone] ? _volume[zone] : _volumeLimit[zone];
    int level = VOLUME_GAIN_DB[step];
    *first = level;
    *second = level;
    uint8_t b = _balance[zone];
    if (b > BALANCE_CENTRE)
        *first = level - BALANCE_DB[b - BALANCE_CENTRE];
    else if (b < BALANCE_CENTRE)
        *second = level - BALANCE_DB[BALANCE_CENTRE - b];
    // Full balance takes off 80 dB, so a level of -1 dB would reach -81 without this floor.
    if (*first < MIN_DB)
        *first = MIN_DB;
    if (*second < MIN_DB)
        *second = MIN_DB;
}

// Limit 12 with volume step 16 gives 12 - 18 + 2 = -4 dB. Zero for either value means the lowest
// level, whatever the other is. The volume is the stored one, before the zone's volume limit.
int Hx700AudioDriver::SubLevel() const
{
    uint8_t v = _volume[_subOutZone];
    if (_subLimit == 0 || v == 0)
        return MIN_DB;
    return clamp(_subLimit - SUB_LIMIT_OFFSET + VOLUME_GAIN_DB[v], MIN_DB, MAX_SUB_DB);
}

// --- Register writes ---------------------------------------------------------

bool Hx700AudioDriver::WriteBytes(i2c_dev& chip, uint8_t subaddress, const uint8_t* bytes, uint8_t count)
{
    // The register numbers stay below 32, so the flag never collides with them: register 13 goes
    // out as 0x2D.
    _tx[0] = static_cast<uint8_t>(subaddress | AUTO_INCREMENT);
    // _tx holds the subaddress and at most kRegisterCount bytes, so count must not exceed 21.
    // ApplyAll uses that full length.
    memcpy(_tx + 1, bytes, count);
    _transferLength = 1 + count;
    return chip.write(_tx, static_cast<size_t>(_transferLength)) == _transferLength;
}

bool Hx700AudioDriver::WriteRegisters(i2c_dev& chip, uint8_t subaddress, uint8_t count)
{
    return WriteBytes(chip, subaddress, _regs + subaddress, count);
}

// Chip A goes first, and if it fails chip B is not tried. A missing chip B counts as success here.
bool Hx700AudioDriver::WriteRegister(uint8_t subaddress)
{
    if (!WriteRegisters(_chipA, subaddress, 1))
        return false;
    if (_numZones < 3 || !_chipB.is_open())
        return true;
    return WriteRegisters(_chipB, subaddress, 1);
}

bool Hx700AudioDriver::WriteTone(uint8_t subaddress, uint8_t level)
{
    _regs[subaddress] = static_cast<uint8_t>((_regs[subaddress] & ~TONE_MASK) | ToneCode(level));
    return WriteRegister(subaddress);
}

bool Hx700AudioDriver::LevelUpdate()
{
    // With two or three zones the subwoofer source is fixed, so this overwrites a stored choice.
    // Only a four-zone unit keeps what SetSubOutZone set. Zones count from 0, so 2 is the third
    // zone.
    if (_numZones == 2)
        _subOutZone = 0;
    else if (_numZones == 3)
        _subOutZone = 2;
    else if (_numZones != 4) {
        os::log("Server:: Error: invalid zone count");
        return false;
    }

    int first, second;
    for (uint8_t zone = 0; zone < 2; ++zone) {
        ZonePair(zone, &first, &second);
        uint8_t reg = static_cast<uint8_t>(REG_LEVELS + 2 * zone);
        _regs[reg] = AttenuatorByte(reg, first);
        _regs[reg + 1] = AttenuatorByte(static_cast<uint8_t>(reg + 1), second);
    }
    int sub = SubLevel();
    // Both subwoofer registers get the same level; balance has no effect on them.
    _regs[17] = AttenuatorByte(17, sub);
    _regs[18] = AttenuatorByte(18, sub);
    if (!WriteRegisters(_chipA, REG_LEVELS, LEVELS_CHIP_A))
        return false;
    if (_numZones == 2 || !_chipB.is_open())
        return true;

    // Chip B carries zones 3 and 4 on the registers of zones 1 and 2.
    uint8_t levels[LEVELS_CHIP_B];
    int third[2], fourth[2];
    ZonePair(2, &third[0], &third[1]);
    // A three-zone unit has no fourth output, so its registers are held at the lowest level. Fixed
    // output replaces the third zone's volume, limit and balance with 2 dB on both sides.
    if (_numZones == 3) {
        if (_fixedZoneOutput)
            third[0] = third[1] = FIXED_ZONE_DB;
        fourth[0] = fourth[1] = MIN_DB;
    } else {
        ZonePair(3, &fourth[0], &fourth[1]);
    }
    // The shadow supplies only bit 7 here. The results stay out of _regs because registers 13 to
    // 16 there hold the levels of zones 1 and 2.
    levels[0] = AttenuatorByte(13, third[0]);
    levels[1] = AttenuatorByte(14, third[1]);
    levels[2] = AttenuatorByte(15, fourth[0]);
    levels[3] = AttenuatorByte(16, fourth[1]);
    return WriteBytes(_chipB, REG_LEVELS, levels, LEVELS_CHIP_B);
}

// While updates are held the setter answers false although the value has been stored; EndUpdate
// reports the result of the write.
bool Hx700AudioDriver::StoredValueChanged(uint8_t zone)
{
    if (_hold)
        return false;
    // Runs even for a zone whose chip is missing, because the subwoofer on chip A may follow that
    // zone.
    bool ok = LevelUpdate();
    // A zone of a second processor that is not there has no output.
    if (zone >= 2 && _numZones > 2 && !_chipB.is_open())
        return false;
    return ok;
}

// --- Operations --------------------------------------------------------------

bool Hx700AudioDriver::SelectInput(uint8_t id, uint8_t type)
{
    // Both lookup tables end at these limits, so the check must come before the indexing.
    if (id > MAX_SOURCE_ID || type > MAX_SOURCE_TYPE)
        return false;
    uint8_t input = (_sxa ? SXA_INPUT : STANDARD_INPUT)[id];
    uint8_t gain = (_useTDA7718 ? TDA7718_GAIN : ALTERNATIVE_GAIN)[type];
    // Both shadow registers are changed before either is sent. If the input write fails, the gain
    // is not sent but is kept in the shadow.
    _regs[REG_INPUT] = static_cast<uint8_t>((_regs[REG_INPUT] & ~INPUT_MASK) | input);
    _regs[REG_GAIN] = static_cast<uint8_t>((_regs[REG_GAIN] & ~GAIN_MASK) | gain);
    return WriteRegister(REG_INPUT) && WriteRegister(REG_GAIN);
}

// Both bits are cleared first so that exactly one ends up set. State 1 mutes; any other number
// plays.
bool Hx700AudioDriver::SetMute(int state)
{
    uint8_t r = static_cast<uint8_t>(_regs[REG_MUTE] & ~(MUTE_ON | MUTE_OFF));
    _regs[REG_MUTE] = static_cast<uint8_t>(r | (state == 1 ? MUTE_ON : MUTE_OFF));
    return WriteRegister(REG_MUTE);
}

// Looks only at the playing bit and answers in SetMute's numbers: 2 for playing, 1 for muted.
int Hx700AudioDriver::GetMute()
{
    return (_regs[REG_MUTE] & MUTE_OFF) ? 2 : 1;
}

bool Hx700AudioDriver::SetBalance(uint8_t zone, uint8_t value)
{
    // Beyond 14 the balance table has no entry.
    if (zone > MAX_ZONE || value > MAX_BALANCE)
        return false;
    _balance[zone] = value;
    return StoredValueChanged(zone);
}

uint8_t Hx700AudioDriver::GetBalance(uint8_t zone)
{
    return zone > MAX_ZONE ? 0 : _balance[zone];
}

bool Hx700AudioDriver::SetLowPass(uint8_t, int value)
{
    if (value < 2 || value > 5)
        return false;
    // Values 2 to 5 are stored as 0 to 3, and GetLowPass adds the 2 back.
    _regs[REG_LOW_PASS] = static_cast<uint8_t>((_regs[REG_LOW_PASS] & ~LOW_PASS_MASK) | (value - 2));
    return WriteRegister(REG_LOW_PASS);
}

int Hx700AudioDriver::GetLowPass()
{
    return 2 + (_regs[REG_LOW_PASS] & LOW_PASS_MASK);
}

bool Hx700AudioDriver::SetHighPass(uint8_t, int)
{
    return true;
}

int Hx700AudioDriver::GetHighPass()
{
    return 1;
}

// There is one limit for the whole unit; zone is only range-checked. Zone 0 is passed on because
// the subwoofer is on chip A, so a missing chip B does not turn the answer into false.
bool Hx700AudioDriver::SetSubLimit(uint8_t zone, uint8_t value)
{
    if (zone > MAX_ZONE || value > MAX_STEP)
        return false;
    _subLimit = value;
    return StoredValueChanged(0);
}

uint8_t Hx700AudioDriver::GetSubLimit(uint8_t zone)
{
    return zone > MAX_ZONE ? 0 : _subLimit;
}

bool Hx700AudioDriver::SetSubOutZone(uint8_t zone)
{
    if (zone > MAX_ZONE)
        return false;
    _subOutZone = zone;
    return StoredValueChanged(0);
}

bool Hx700AudioDriver::SetBassTreble(uint8_t, uint8_t bass, uint8_t treble)
{
    // Treble enters the shadow before the bass write, so it is kept even when that write fails and
    // its own is skipped.
    _regs[REG_TREBLE] = static_cast<uint8_t>((_regs[REG_TREBLE] & ~TONE_MASK) | ToneCode(treble));
    return WriteTone(REG_BASS, bass) && WriteRegister(REG_TREBLE);
}

bool Hx700AudioDriver::SetMiddle(uint8_t, uint8_t level)
{
    return WriteTone(REG_MIDDLE, level);
}

int Hx700AudioDriver::GetBass()
{
    return ToneLevel(_regs[REG_BASS]);
}

int Hx700AudioDriver::GetTreble()
{
    return ToneLevel(_regs[REG_TREBLE]);
}

bool Hx700AudioDriver::SetVolumeLimit(uint8_t zone, uint8_t value)
{
    if (zone > MAX_ZONE || value > MAX_STEP)
        return false;
    _volumeLimit[zone] = value;
    return StoredValueChanged(zone);
}

uint8_t Hx700AudioDriver::GetVolumeLimit(uint8_t zone)
{
    return zone > MAX_ZONE ? 0 : _volumeLimit[zone];
}

bool Hx700AudioDriver::SetVolume(uint8_t zone, uint8_t value)
{
    if (zone > MAX_ZONE || value > MAX_STEP)
        return false;
    _volume[zone] = value;
    return StoredValueChanged(zone);
}

uint8_t Hx700AudioDriver::GetVolume(uint8_t zone)
{
    return zone > MAX_ZONE ? 0 : _volume[zone];
}

// LevelUpdate has to come last: the shadow sent to chip B carries chip A's level registers, which
// must be replaced by the levels of zones 3 and 4. A hold does not stop this call.
bool Hx700AudioDriver::ApplyAll()
{
    if (!WriteRegisters(_chipA, 0, kRegisterCount))
        return false;
    if (_numZones >= 3 && _chipB.is_open() && !WriteRegisters(_chipB, 0, kRegisterCount))
        return false;
    return LevelUpdate();
}

bool Hx700AudioDriver::EndUpdate()
{
    // The hold ends even if the level write then fails.
    _hold = false;
    return LevelUpdate();
}

bool Hx700AudioDriver::SetFixedZoneOutput(bool fixed)
{
    _fixedZoneOutput = fixed;
    // Calls LevelUpdate directly, so a hold does not delay it.
    return LevelUpdate();
}

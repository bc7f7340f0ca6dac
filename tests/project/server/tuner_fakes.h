/*
 * Fakes for the driver and the mutes append text lines to a CallLog owned by the test, so giving
 * both the same log shows the order of calls across them. Driver state sits in public fields that
 * the test sets and the getters return, and events reach the handlers synchronously through
 * CallEvent. FakeConfig hooks process-wide callbacks over static values, while TunerModels copies
 * two XML files into a test root and loads both models over one shared store.
 */
#pragma once
// Fakes around the tuner controller: a tuner driver that records its calls
// and holds a status the test sets, the audio controller's mute flags, the
// configuration parameters, and the settings and favourites models loaded
// from the unit's own model files.

#include "drivers/linux_hx700/tuner_blocks.h"
#include "lib/base/byte_order.h"
#include "lib/base/tuner_driver.h"
#include "lib/menu/xml_model.h"
#include "os/os.h"
#include "project/server/tuner_mutes.h"
#include "tests/support/fake_storage.h"
#include "tests/support/test_util.h"

#include <map>
#include <memory>
#include <stdio.h>
#include <string>
#include <vector>

namespace test {

// Every call of interest, in order, as text.
class CallLog {
public:
    void add(const std::string& s) { _calls.push_back(s); }
    // Swapping with an empty vector hands over the calls and clears the log, so the next take()
    // returns only what was logged since.
    std::vector<std::string> take()
    {
        std::vector<std::string> c;
        c.swap(_calls);
        return c;
    }

private:
    std::vector<std::string> _calls;
};

class FakeTunerDriver : public TunerDriver {
public:
    // Keeps a reference, so the log must outlive the driver.
    explicit FakeTunerDriver(CallLog& log)
        : _log(log)
    {
    }

    Band band = BandFM;
    Region region = RegionUSA;
    uint32_t hz = 98100000;
    uint8_t level = 0;
    bool scanning = false;
    bool active = false;
    // Makes SetAlignment return false for kAlignReinitialise; the attempt is still counted and
    // logged.
    bool fail_reinit = false;
    // Makes GetAlignment fail before it touches the buffer.
    bool fail_measurement = false;
    uint32_t measurement = 0;
    int reinits = 0;

    // What the tuner reports now: the driver's event with these bits.
    void Report(uint32_t bits) { CallEvent(bits); }

    void Activate() override
    {
        active = true;
        _log.add("Activate");
    }
    bool IsActive() override { return active; }
    void Deactivate() override
    {
        active = false;
        _log.add("Deactivate");
    }
    void SetPowerState(PowerStatus state) override { _log.add("Power " + std::to_string(state)); }
    // The limits follow the current band and region fields, so a test that changes either sees new
    // limits at once; the For variants use only their arguments.
    uint32_t GetMaxFreq() override { return tda7705::band_max(band, region); }
    uint32_t GetMinFreq() override { return tda7705::band_min(band, region); }
    uint32_t GetStep() override { return tda7705::band_step(band, region); }
    uint32_t GetMaxFreqFor(Band b, Region r) override { return tda7705::band_max(b, r); }
    uint32_t GetMinFreqFor(Band b, Region r) override { return tda7705::band_min(b, r); }
    uint32_t GetStepFor(Band b, Region r) override { return tda7705::band_step(b, r); }
    bool SetFrequency(uint32_t f) override
    {
        _log.add("SetFrequency " + std::to_string(f));
        // Stored before the event goes out, so a handler that calls GetFrequency inside the call
        // already reads the new value.
        hz = f;
        // The driver polls at once: the event arrives inside the call.
        CallEvent(kEventFrequency);
        return true;
    }
    // Scans are only logged: scanning and hz stay as they are until the test changes them and
    // calls Report.
    void ScanForward() override { _log.add("ScanForward"); }
    void ScanBackward() override { _log.add("ScanBackward"); }
    bool IsScanning() override { return scanning; }
    void StopScaning() override
    {
        scanning = false;
        _log.add("StopScaning");
    }
    uint32_t GetFrequency() override { return hz; }
    uint8_t GetSignalLevel() override { return level; }
    const char* GetRdsText() override { return ""; }
    // Sets band and frequency together and, unlike SetFrequency, raises no event.
    void SetBand(Band b, uint32_t f) override
    {
        _log.add("SetBand " + std::to_string(b) + " " + std::to_string(f));
        band = b;
        hz = f;
    }
    Band GetBand() override { return band; }
    void SetRegion(Region r) override
    {
        _log.add("SetRegion " + std::to_string(r));
        // As in SetFrequency, the new value is in place before handlers run.
        region = r;
        CallEvent(kEventRdsOrRegion);
    }
    Region GetRegion() override { return region; }
    bool GetAlignment(int command, uint8_t* buffer, int length) override
    {
        // Logged ahead of the checks, so refused requests show up too.
        _log.add("GetAlignment " + std::to_string(command));
        if (command != kAlignReadMeasurement || length < 4 || fail_measurement)
            return false;
        // Big-endian, four bytes, hence the length check above: a measurement of 1000 is written
        // as 00 00 03 E8.
        put_be32(buffer, measurement);
        return true;
    }
    bool SetAlignment(int command, const uint8_t* buffer, int length) override
    {
        // Reinitialising ignores buffer and length, and logs its own word instead of a
        // SetAlignment line.
        if (command == kAlignReinitialise) {
            ++reinits;
            _log.add("Reinitialise");
            return !fail_reinit;
        }
        char text[64];
        // The length is tested before the buffer is read. Bytes 00 00 03 E8 log as 0x000003E8; a
        // short buffer logs as 0x00000000 and the call returns false.
        snprintf(text, sizeof text, "SetAlignment %d 0x%08X", command, length >= 4 ? get_be32(buffer) : 0u);
        _log.add(text);
        return length >= 4;
    }

private:
    CallLog& _log;
};

class FakeMutes : public TunerMutes {
public:
    explicit FakeMutes(CallLog& log)
        : _log(log)
    {
    }
    // The setters store any mode unchecked and report success; GetMute returns the master mode
    // alone.
    int master = 2;
    int marine = 2;
    int tuner = 2;
    bool SetTunerMute(int mode) override
    {
        tuner = mode;
        _log.add("tuner mute " + std::to_string(mode));
        return true;
    }
    bool SetMarineMute(int mode) override
    {
        marine = mode;
        _log.add("marine mute " + std::to_string(mode));
        return true;
    }
    bool SetMasterMute(int mode) override
    {
        master = mode;
        _log.add("master mute " + std::to_string(mode));
        return true;
    }
    int GetMute() override { return master; }

private:
    CallLog& _log;
};

// The configuration parameters by name (ints only), behind os::GetConfigParam.
class FakeConfig {
public:
    // The callbacks are global, so keep one FakeConfig at a time: destroying one unhooks them for
    // any other.
    FakeConfig() { os::RegisterConfigGetSet(Set, Get); }
    ~FakeConfig() { os::RegisterConfigGetSet(nullptr, nullptr); }
    // Static, so entries outlive the FakeConfig object and carry over into the next test unless
    // cleared. The same holds for refuse_writes().
    static std::map<std::string, int>& values()
    {
        static std::map<std::string, int> v;
        return v;
    }
    static bool& refuse_writes()
    {
        static bool r = false;
        return r;
    }

private:
    // The caller's value must point to an int; for an unknown name it is left untouched.
    static bool Get(const char* name, void* value)
    {
        auto it = values().find(name);
        if (it == values().end())
            return false;
        *static_cast<int*>(value) = it->second;
        return true;
    }
    static bool Set(const char* name, void* value)
    {
        // Writing never creates a parameter: a test has to put the name into values() first, or
        // the write is refused.
        if (refuse_writes() || !values().count(name))
            return false;
        values()[name] = *static_cast<int*>(value);
        return true;
    }
};

// The unit's settings and marine favourites models over a store in memory.
class TunerModels {
public:
    explicit TunerModels(const TempRoot& root)
        : storage(170)
    {
        // The files must be in place under the root before the models are built, as LoadElements
        // runs right here in the constructor.
        root.mkdir("models");
        for (const char* f : { "hx700_settings.xml", "MarineFavModel.xml" })
            write_file(root.at(std::string("models/") + f),
                read_file(source_path(std::string("data/usr/hx700xmls/") + f)));
        settings.reset(new XMLModel(
            "/models/hx700_settings.xml", nullptr, nullptr, nullptr, nullptr, nullptr, &storage));
        settings->LoadElements();
        favourites_model.reset(new XMLModel(
            "/models/MarineFavModel.xml", nullptr, nullptr, nullptr, nullptr, nullptr, &storage));
        favourites_model->LoadElements();
    }
    // The favourites list: the root's first child's second child.
    Element* favourites()
    {
        // Both references are released before returning, so the caller gets a borrowed pointer: it
        // must not release it, nor use it after favourites_model is gone.
        Element* first = favourites_model->GetChild(favourites_model->GetRootElement(), 0);
        Element* list = favourites_model->GetChild(first, 1);
        first->Release();
        list->Release();
        return list;
    }
    Element* tuner_setting()
    {
        Element* e = settings->GetChildWithName(settings->GetRootElement(), "SettingTuner");
        e->Release();
        return e;
    }
    int setting(const char* name)
    {
        // Stays -1 when GetIntProperty writes nothing, so a stored -1 looks the same as a property
        // that was not read.
        int v = -1;
        tuner_setting()->GetIntProperty(name, &v);
        return v;
    }

    // Declared ahead of the models that hold its address: members are destroyed in reverse order,
    // so the store outlives both.
    FakeStorage storage;
    std::unique_ptr<XMLModel> settings;
    std::unique_ptr<XMLModel> favourites_model;
};

} // namespace test

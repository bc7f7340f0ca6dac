// What the tuner hands the server: status blocks, RDS blocks and alignment
// measurements of any content, through the block decoders and into the
// tuner controller (over a driver that reports the decoded status), mixed
// with channel keys, favourites and the passing of time.
//
// Input: a sequence of records, each an operation byte and its bytes:
//   0 + 32  a status block, then one byte of event bits
//   1 + 24  an RDS block
//   2 + 4   an alignment measurement (big-endian), then the alignment
//   3 + 1   marine up from that channel;  4 + 1  marine down
//   5 + 1   store that channel as a favourite;  6 + 1  remove it
//   7 + 1   squelch;  8 + 1  favourite scan on (odd) or off
//   9 + 1   that many 50 ms of time;  10 + 1  source switch (low bits: type, bit 7: off)

#include "drivers/linux_hx700/tuner_blocks.h"
#include "lib/base/singleton.h"
#include "lib/base/timed_callback_manager.h"
#include "lib/menu/xml_model.h"
#include "os/except.h"
#include "project/server/tuner_alignment.h"
#include "project/server/tuner_controller.h"
#include "tests/project/server/tuner_fakes.h"
#include "tests/support/fake_storage.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace {

// Not reset between inputs: the callback manager outlives each input, so its time carries on from
// where the last one stopped.
uint32_t g_now = 1000;
uint32_t fake_clock()
{
    return g_now;
}
// Installed through SetSleep, so a wait in the controller costs the fuzzer no real time.
void no_sleep(unsigned int) { }

// Ids 3 to 10 here and 23 to 55 in the favourites model must not overlap, because both models are
// loaded over the same FakeStorage.
const char kSettings[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<model_name name="settings.xml">
  <element title="Settings" isroot="true">
    <element title="SettingTuner">
      <writable_int id="3" value="1" name="SettingBand"/>
      <writable_int id="4" value="87500000" name="SettingCurrentFreqFM"/>
      <writable_int id="5" value="530000" name="SettingCurrentFreqAM"/>
      <intprop SettingCurrentFreqMarine="156800000"/>
      <writable_int id="6" value="0" name="SettingTunerRegion"/>
      <writable_int id="7" value="0" name="SettingMarineRegion"/>
      <writable_int id="8" value="60" name="SettingSquelch"/>
      <writable_bool id="9" value="false" name="SettingFavourite"/>
      <writable_int id="10" value="16" name="SettingCurrentMarine"/>
    </element>
  </element>
</model_name>
)";

// Gives each of the sixteen entries two consecutive ids after ActiveFav's 23: i = 0 takes 24 for
// Channel and 25 for Active, i = 15 takes 54 and 55.
std::string favourites_model()
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model_name name=\"fav.xml\">\n"
                      "<element title=\"Favourites\" isroot=\"true\">\n"
                      "<writable_int id=\"23\" value=\"0\" name=\"ActiveFav\"/>\n";
    for (int i = 0; i < 16; ++i) {
        xml += "<element title=\"Favourite " + std::to_string(i + 1) + "\">\n<writable_int id=\""
            + std::to_string(24 + 2 * i) + "\" value=\"0\" name=\"Channel\"/>\n<writable_bool id=\""
            + std::to_string(25 + 2 * i) + "\" value=\"false\" name=\"Active\"/>\n</element>\n";
    }
    return xml + "</element>\n</model_name>\n";
}

// Process-wide state, built on the first input and never destroyed, so the store and the models
// that point to it stay valid for every later input.
struct World {
    World()
    {
        char folder[] = "/tmp/fuzz_tuner_XXXXXX";
        if (!mkdtemp(folder))
            abort();
        std::string dir = folder;
        write(dir + "/settings.xml", kSettings);
        write(dir + "/fav.xml", favourites_model());
        singleton<timed_callback_manager>::instance()->set_clock(fake_clock);
        test::FakeConfig::values() = { { "TDY_0_FM", 7419106 }, { "TDX_80_AM", 37050 } };
        TunerController::SetSleep(no_sleep);
        settings = new XMLModel(
            (dir + "/settings.xml").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, &storage);
        settings->LoadElements();
        favourites
            = new XMLModel((dir + "/fav.xml").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, &storage);
        favourites->LoadElements();
        // LoadElements has read both files by now. They are unlinked first because rmdir only
        // removes an empty folder.
        unlink((dir + "/settings.xml").c_str());
        unlink((dir + "/fav.xml").c_str());
        rmdir(dir.c_str());
    }
    static void write(const std::string& path, const std::string& text)
    {
        FILE* f = fopen(path.c_str(), "w");
        if (!f || fwrite(text.data(), 1, text.size(), f) != text.size())
            abort();
        fclose(f);
    }

    test::FakeStorage storage { 170 };
    test::FakeConfig config;
    XMLModel* settings = nullptr;
    XMLModel* favourites = nullptr;
};

} // namespace

// Takes each operation byte modulo 11, so every byte value selects an operation: the bytes 14 5
// act as 3 5, marine up from channel 5. A record cut short by the end of the input ends the run
// quietly, while a broken check aborts. Operations 3 to 10 share one operand byte and are followed
// by the favourites checks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* world = new World();
    // Declared before the driver and the controller, so the lock is released only after both are
    // destroyed, on early returns too.
    os::global_lock_guard lock;
    // Every input starts from the same settings and no favourites.
    Element* setting = world->settings->GetChildWithName(world->settings->GetRootElement(), "SettingTuner");
    setting->SetIntProperty("SettingTunerRegion", 0);
    setting->SetIntProperty("SettingMarineRegion", 0);
    setting->SetIntProperty("SettingSquelch", 60);
    setting->SetBoolProperty("SettingFavourite", false);
    setting->SetIntProperty("SettingCurrentMarine", 16);
    setting->Release();
    Element* fav = world->favourites->GetRootElement();
    fav->SetIntProperty("ActiveFav", 0);

    // The log comes first because driver and audio are built on it. The controller lives in the
    // inner block, so it is destroyed before the objects it points to.
    test::CallLog log;
    test::FakeTunerDriver driver(log);
    test::FakeMutes audio(log);
    {
        TunerController tuner(&driver, world->settings, &audio);
        tuner.SetFavourites(fav);
        tuner.OnPowerState(1);
        size_t at = 0;
        while (at < size) {
            uint8_t op = data[at++];
            size_t left = size - at;
            const uint8_t* p = data + at;
            switch (op % 11) {
            case 0: {
                if (left < tda7705::PARAM_BLOCK_SIZE + 1)
                    return 0;
                tda7705::Params s;
                if (!tda7705::decode_params(p, tda7705::PARAM_BLOCK_SIZE, &s))
                    abort();
                driver.hz = s.freq_khz * 1000u;
                driver.level = static_cast<uint8_t>(s.level);
                // Only the low byte counts: 0x0100 means not scanning, 0x0101 scanning.
                driver.scanning = (s.scanning & 0xFF) != 0;
                driver.band = static_cast<TunerDriver::Band>(s.band);
                driver.region = static_cast<TunerDriver::Region>(s.region);
                // Comes after the fields are filled in, so that the events arrive with this
                // block's values already in the driver. Only the low four event bits pass: 0xF3
                // reports 3.
                driver.Report(p[tda7705::PARAM_BLOCK_SIZE] & 0x0F);
                at += tda7705::PARAM_BLOCK_SIZE + 1;
                break;
            }
            case 1: {
                if (left < tda7705::RDS_BLOCK_SIZE)
                    return 0;
                tda7705::Rds rds;
                // Checks the decoder alone: nothing from an RDS block reaches the controller.
                // strlen runs only once a successful decode has filled the text.
                if (!tda7705::decode_rds(p, tda7705::RDS_BLOCK_SIZE, &rds)
                    || strlen(rds.text) > tda7705::RDS_TEXT_MAX)
                    abort();
                at += tda7705::RDS_BLOCK_SIZE;
                break;
            }
            case 2: {
                if (left < 4)
                    return 0;
                uint32_t m = get_be32(p);
                TunerAlignment a = tuner_alignment(m);
                // The magnitude must fit in 23 bits whatever the word. The decoded value is only
                // checked here; the driver gets the raw word.
                if (a.magnitude > 0x7FFFFF)
                    abort();
                driver.measurement = m;
                tuner.Align();
                at += 4;
                break;
            }
            default: {
                if (left < 1)
                    return 0;
                uint8_t v = p[0];
                at += 1;
                switch (op % 11) {
                case 3:
                    tuner.MarineUp(v);
                    break;
                case 4:
                    tuner.MarineDown(v);
                    break;
                case 5:
                    tuner.SaveChannelAsFavorite(v);
                    break;
                case 6:
                    tuner.RemoveFavorite(v);
                    break;
                case 7:
                    tuner.SetSquelch(v);
                    break;
                case 8:
                    tuner.SetMarineScan(v & 1);
                    break;
                case 9:
                    // At most 63 steps, or 3150 ms; v = 70 gives 6 steps, 300 ms. Callbacks run
                    // after every step rather than once after the whole jump, so one that is
                    // scheduled again can fall due within the same record.
                    for (int i = 0; i < v % 64; ++i) {
                        g_now += 50;
                        singleton<timed_callback_manager>::instance()->run_due();
                    }
                    break;
                case 10: {
                    static const SourceType types[]
                        = { SourceTypeAM, SourceTypeFM, SourceTypeMarine, SourceTypeUSB };
                    // Bit 7 clear means on, and the low two bits index the four types, so the
                    // index cannot overrun: 0x82 switches marine off, 0x01 switches FM on.
                    source_switch_event_args args(1, !(v & 0x80), types[v & 3]);
                    tuner.handle_source_switch_event(&args);
                    break;
                }
                }
                // An index of -1 passes whatever the count, so with an empty list -1 is accepted
                // and 0 aborts.
                if (tuner.GetFavouriteIndex() >= tuner.FavouriteCount() && tuner.GetFavouriteIndex() != -1)
                    abort();
                if (tuner.FavouriteCount() > TunerController::MAX_FAVOURITES)
                    abort();
                break;
            }
            }
        }
    }
    return 0;
}

// hx700-audio: the server's audio path as a program. Started like the server
// (HX700_ROOT set, working directory at the root), it builds the
// configuration model "/sys_config" over the server system store, the
// application model, the audio driver and the audio controller as the
// server does, applies each argument as one audio controller operation, then
// writes the pending settings and ends.
//
//   hx700-audio [OPERATION[:ARG]...] ...
//
// Each operation is a name and its integer arguments, separated by colons:
// SetVolume:0:12, SetBassTreble:0:3:11, SetMute:2, OnPowerState:1. One line
// is printed per operation: the argument, a space, and "true" or "false".
// There is no power controller: the amplifier's mute line is left alone.
// Arguments that are not operations end the program (status 2) before
// anything is built.

#include "drivers/linux_hx700/hx700_audio_driver.h"
#include "drivers/linux_hx700/hx700_storage_driver.h"
#include "lib/base/global_configs.h"
#include "lib/base/storage_driver.h"
#include "lib/menu/base_model.h"
#include "os/except.h"
#include "os/os.h"
#include "project/server/audio_controller.h"
#include "project/server/hx700_app_model.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Operation {
    const char* name;
    int argc;
    long low, high; // range of every argument
    bool (*run)(AudioController& a, const long* v);
};

uint8_t u8(long v)
{
    return static_cast<uint8_t>(v);
}

int i(long v)
{
    return static_cast<int>(v);
}

const Operation OPERATIONS[] = {
    { "SetSource", 2, 0, 255,
        [](AudioController& a, const long* v) {
            return a.SetSource(u8(v[0]), static_cast<SourceType>(v[1]));
        } },
    { "SetMute", 1, INT_MIN, INT_MAX, [](AudioController& a, const long* v) { return a.SetMute(i(v[0])); } },
    { "SetMarineMute", 1, INT_MIN, INT_MAX,
        [](AudioController& a, const long* v) { return a.SetMarineMute(i(v[0])); } },
    { "SetSiriusMute", 1, INT_MIN, INT_MAX,
        [](AudioController& a, const long* v) { return a.SetSiriusMute(i(v[0])); } },
    { "SetMasterMute", 1, INT_MIN, INT_MAX,
        [](AudioController& a, const long* v) { return a.SetMasterMute(i(v[0])); } },
    { "SetTunerMute", 1, INT_MIN, INT_MAX,
        [](AudioController& a, const long* v) { return a.SetTunerMute(i(v[0])); } },
    { "SetBalance", 2, 0, 255,
        [](AudioController& a, const long* v) { return a.SetBalance(u8(v[0]), u8(v[1])); } },
    { "SetLowPass", 2, 0, 255,
        [](AudioController& a, const long* v) { return a.SetLowPass(u8(v[0]), i(v[1])); } },
    { "SetHighPass", 2, 0, 255,
        [](AudioController& a, const long* v) { return a.SetHighPass(u8(v[0]), i(v[1])); } },
    { "SetSubLimit", 2, 0, 255,
        [](AudioController& a, const long* v) { return a.SetSubLimit(u8(v[0]), u8(v[1])); } },
    { "SetSubOut", 1, 0, 255, [](AudioController& a, const long* v) { return a.SetSubOut(u8(v[0])); } },
    { "SetBassTreble", 3, 0, 255,
        [](AudioController& a, const long* v) { return a.SetBassTreble(u8(v[0]), u8(v[1]), u8(v[2])); } },
    { "SetMiddle", 2, 0, 255,
        [](AudioController& a, const long* v) { return a.SetMiddle(u8(v[0]), u8(v[1])); } },
    { "SetVolumeLimit", 2, 0, 255,
        [](AudioController& a, const long* v) { return a.SetVolumeLimit(u8(v[0]), u8(v[1])); } },
    { "SetVolume", 2, 0, 255,
        [](AudioController& a, const long* v) { return a.SetVolume(u8(v[0]), u8(v[1])); } },
    { "SetInputOverride", 1, 0, 1,
        [](AudioController& a, const long* v) { return a.SetInputOverride(v[0] != 0); } },
    { "SetFixedZoneOutput", 1, 0, 1,
        [](AudioController& a, const long* v) { return a.SetFixedZoneOutput(v[0] != 0); } },
    { "OnPowerState", 1, INT_MIN, INT_MAX,
        [](AudioController& a, const long* v) {
            a.OnPowerState(i(v[0]));
            return true;
        } },
};

struct Call {
    std::string text;
    const Operation* op;
    long args[3];
};

// One argument as an operation; false (logged) when it is none.
bool parse(const char* text, Call* call)
{
    call->text = text;
    std::string s = text;
    std::string name = s.substr(0, s.find(':'));
    call->op = nullptr;
    for (const Operation& op : OPERATIONS)
        if (name == op.name)
            call->op = &op;
    if (!call->op) {
        fprintf(stderr, "hx700-audio: unknown operation: %s\n", text);
        return false;
    }
    std::string::size_type pos = name.size();
    int n = 0;
    while (pos < s.size()) {
        // pos is at a colon.
        std::string::size_type next = s.find(':', pos + 1);
        std::string field = s.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
        char* end = nullptr;
        errno = 0;
        long v = strtol(field.c_str(), &end, 10);
        if (field.empty() || *end || errno || n >= call->op->argc || v < call->op->low
            || v > call->op->high) {
            fprintf(stderr, "hx700-audio: bad arguments: %s\n", text);
            return false;
        }
        call->args[n++] = v;
        pos = next == std::string::npos ? s.size() : next;
    }
    if (n != call->op->argc) {
        fprintf(stderr, "hx700-audio: %s takes %d arguments: %s\n", call->op->name, call->op->argc, text);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<Call> calls(static_cast<size_t>(argc > 1 ? argc - 1 : 0));
    for (int k = 1; k < argc; ++k) {
        if (!parse(argv[k], &calls[static_cast<size_t>(k - 1)]))
            return 2;
    }

    _gMtx = new os::mutex("main Remote");
    // Built as the server builds them; they live until the process ends
    // (held in static storage, as the server holds them).
    static StorageDriver* system = CreateHx700SystemStorageDriver(true);
    static GlobalConfigs* config = new GlobalConfigs("/sys_config", system);
    (void)config;
    os::RegisterConfigGetSet(GlobalConfigs::SetConfigParam, GlobalConfigs::GetConfigParam);
    system->SetNotVirgin();

    static Hx700AppModel* model = new Hx700AppModel(false);
    model->GetSettingsModel()->LoadElements();
    model->_Storage->SetNotVirgin();

    static Hx700AudioDriver* driver = new Hx700AudioDriver();
    static AudioController* audio = new AudioController(driver, model, nullptr);
    {
        os::global_lock_guard lock;
        for (const Call& c : calls) {
            bool done = c.op->run(*audio, c.args);
            printf("%s %s\n", c.text.c_str(), done ? "true" : "false");
        }
        fflush(stdout);
        Hx700CheckData(model->_Storage);
    }
    // The objects of the run live to the end of the process, as in the
    // server: end without the exit-time destruction of the timer manager,
    // whose thread (never released, no timer is due) still waits.
    _exit(0);
}

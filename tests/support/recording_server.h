/*
 * Turns requests reaching the server into text that a test can compare, and lets the test react to
 * them. Each handler formats its arguments and returns the result of record(), which stores the
 * line, then runs the hook if one is set, and returns true. The lines are guarded by _m, since
 * handlers may run on receive threads while the test reads calls(). Going away has a fixed order:
 * close the fake transports, call Shutdown(), and only then let the members be destroyed.
 */
#pragma once
// A TovServer whose handlers record each call as one line of text, such as
// "OnSetVolume(1,20)" or "OnUpdateFw(3,\"a.bin\")"; settings data shows as
// hex bytes in brackets. Fake transports given to it are closed when it goes. An optional hook runs after each call, so a test can
// answer a request the way the real handlers do. Dispatch and the peer
// dispatcher are reachable directly, without the receive threads.

#include "project/server/tov_server.h"
#include "tests/support/fake_transport.h"

#include <functional>
#include <initializer_list>
#include <mutex>
#include <stdio.h>
#include <string>
#include <vector>

namespace test {

// The handlers do no work of their own: every request is answered with true, and any reply to the
// client has to come from the hook.
class RecordingServer : public TovServer {
public:
    // Keeps its own copies of the two pointers for the destructor. The transports aren't deleted
    // here and must still exist when this object is destroyed, because the destructor inspects
    // them.
    RecordingServer(Transport* bus, Transport* peer = nullptr)
        : TovServer(bus, peer)
        , _bus(bus)
        , _peer(peer)
    {
    }
    // Fake transports are closed first, so that the receive threads leave
    // their receives at once and park.
    ~RecordingServer() override
    {
        for (Transport* t : { _bus, _peer }) {
            // The cast gives null for a missing peer as well as for a transport that isn't a fake,
            // so both are passed over.
            if (auto* fake = dynamic_cast<FakeTransport*>(t))
                fake->close();
        }
        // Has to be called here and not be left to the base destructor: by then _m, _calls and
        // _hook are gone and the overrides no longer apply, so a handler still running would use
        // destroyed members.
        Shutdown();
    }

    // Taking the packet by value gives Dispatch a writable buffer of its own; the caller's vector
    // stays as it was and can be sent again.
    void dispatch(std::vector<uint8_t> packet)
    {
        Dispatch(packet.data(), static_cast<uint32_t>(packet.size()));
    }
    // The same for packets of the peer link, with a private copy as in dispatch().
    void kelvane_dispatch(std::vector<uint8_t> packet)
    {
        KelvaneDispatch(packet.data(), static_cast<uint32_t>(packet.size()));
    }

    // Returns a copy taken under _m, in the order in which the lines were stored.
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(_m);
        return _calls;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(_m);
        _calls.clear();
    }
    // Runs after every handler call with the handler's name, under the lock the handler held.
    void on_call(std::function<void(RecordingServer&, const std::string&)> hook) { _hook = std::move(hook); }

protected:
    // A request without arguments is recorded with empty brackets, "OnGetSwVersion()".
    bool OnGetSwVersion() override { return record("OnGetSwVersion", {}); }
    bool OnTunerAlign(uint8_t argument) override { return record("OnTunerAlign", { num(argument) }); }
    bool OnAmTunerControl(uint8_t command, uint32_t value) override
    {
        return record("OnAmTunerControl", { num(command), num(value) });
    }
    bool OnGetPowerState() override { return record("OnGetPowerState", {}); }
    bool OnSetPowerState(uint8_t state) override { return record("OnSetPowerState", { num(state) }); }
    bool OnSetSource(uint8_t source) override { return record("OnSetSource", { num(source) }); }
    bool OnGetSourceCount() override { return record("OnGetSourceCount", {}); }
    bool OnGetSource(uint8_t source) override { return record("OnGetSource", { num(source) }); }
    bool OnSetMute(uint8_t mute) override { return record("OnSetMute", { num(mute) }); }
    bool OnSetBalance(uint8_t zone, uint8_t balance) override
    {
        return record("OnSetBalance", { num(zone), num(balance) });
    }
    bool OnSetLowpass(uint8_t zone, uint8_t lowpass) override
    {
        return record("OnSetLowpass", { num(zone), num(lowpass) });
    }
    bool OnFmTunerControl(uint8_t command, uint32_t value) override
    {
        return record("OnFmTunerControl", { num(command), num(value) });
    }
    bool OnSetIpod(uint8_t command) override { return record("OnSetIpod", { num(command) }); }
    bool OnGetIpodTrack() override { return record("OnGetIpodTrack", {}); }
    bool OnGetIpodArtist() override { return record("OnGetIpodArtist", {}); }
    bool OnGetIpodAlbum() override { return record("OnGetIpodAlbum", {}); }
    // Arguments follow the parameter order, with the menu id last: index 4, action 1, argument 0
    // and menu 2 give "OnGotoMenu(4,1,0,2)".
    bool OnGotoMenu(uint32_t index, uint8_t action, uint8_t argument, uint8_t menuId) override
    {
        return record("OnGotoMenu", { num(index), num(action), num(argument), num(menuId) });
    }
    bool OnGetMenuItemCount(uint8_t menuId) override { return record("OnGetMenuItemCount", { num(menuId) }); }
    bool OnGetMenuItem(uint32_t index, uint8_t menuId, uint8_t language) override
    {
        return record("OnGetMenuItem", { num(index), num(menuId), num(language) });
    }
    bool OnGetZoneCount() override { return record("OnGetZoneCount", {}); }
    bool OnSetSubLimit(uint8_t zone, uint8_t level) override
    {
        return record("OnSetSubLimit", { num(zone), num(level) });
    }
    bool OnSetEq(uint8_t zone, uint8_t bass, uint8_t treble) override
    {
        return record("OnSetEq", { num(zone), num(bass), num(treble) });
    }
    bool OnSetVolumeLimit(uint8_t zone, uint8_t limit) override
    {
        return record("OnSetVolumeLimit", { num(zone), num(limit) });
    }
    bool OnSetVolume(uint8_t zone, uint8_t volume) override
    {
        return record("OnSetVolume", { num(zone), num(volume) });
    }
    bool OnMarineTunerControl(uint8_t command, uint8_t value) override
    {
        return record("OnMarineTunerControl", { num(command), num(value) });
    }
    bool OnGetStartupInfo() override { return record("OnGetStartupInfo", {}); }
    // A null text is recorded without quotes, as in OnUpdateFw(3,null), so it can't be mistaken
    // for the text "null".
    bool OnUpdateFw(uint8_t command, const char* text) override
    {
        return record("OnUpdateFw", { num(command), quoted(text) });
    }
    bool OnSetUsb(uint8_t command) override { return record("OnSetUsb", { num(command) }); }
    bool OnGetUsbTrack() override { return record("OnGetUsbTrack", {}); }
    bool OnGetUsbArtist() override { return record("OnGetUsbArtist", {}); }
    bool OnGetUsbAlbum() override { return record("OnGetUsbAlbum", {}); }
    bool OnMarineTunerSetSquelch(uint8_t squelch) override
    {
        return record("OnMarineTunerSetSquelch", { num(squelch) });
    }
    bool OnGetUniqueId(uint8_t seed) override { return record("OnGetUniqueId", { num(seed) }); }
    bool OnSetSirius(uint8_t command) override { return record("OnSetSirius", { num(command) }); }
    bool OnGetSiriusChannel(uint8_t argument) override
    {
        return record("OnGetSiriusChannel", { num(argument) });
    }
    bool OnGetSiriusTitle(uint8_t argument) override { return record("OnGetSiriusTitle", { num(argument) }); }
    bool OnGetSiriusArtist(uint8_t argument) override
    {
        return record("OnGetSiriusArtist", { num(argument) });
    }
    bool OnGetSiriusComposer(uint8_t argument) override
    {
        return record("OnGetSiriusComposer", { num(argument) });
    }
    bool OnGetSiriusCategory(uint8_t argument) override
    {
        return record("OnGetSiriusCategory", { num(argument) });
    }
    bool OnSetSiriusParental(uint8_t command, uint16_t code) override
    {
        return record("OnSetSiriusParental", { num(command), num(code) });
    }
    // The flag converts to a number, so true is recorded as 1 and false as 0; the recording client
    // writes the words instead.
    bool OnMarineTunerSetFavMode(bool on) override { return record("OnMarineTunerSetFavMode", { num(on) }); }
    bool OnMarineTunerStoreFav(uint8_t favourite) override
    {
        return record("OnMarineTunerStoreFav", { num(favourite) });
    }
    bool OnMarineTunerScanOnOff(bool on) override { return record("OnMarineTunerScanOnOff", { num(on) }); }
    bool OnGetSetting(uint32_t id) override { return record("OnGetSetting", { num(id) }); }
    // Records the length after the bytes, which the recording client leaves out: 0A and FF give
    // OnSetSetting(5,1,[0a ff],2).
    bool OnSetSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length) override
    {
        return record("OnSetSetting", { num(id), num(type), bytes(data, length), num(length) });
    }
    bool OnGetNvSetting(uint32_t id) override { return record("OnGetNvSetting", { num(id) }); }
    bool OnSetNvSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length) override
    {
        return record("OnSetNvSetting", { num(id), num(type), bytes(data, length), num(length) });
    }

private:
    static std::string num(uint32_t v) { return std::to_string(v); }
    static std::string quoted(const char* s) { return s ? "\"" + std::string(s) + "\"" : "null"; }
    // Lower-case digits with a space between bytes. With n of 0 the result is "[]" and p isn't
    // read.
    static std::string bytes(const uint8_t* p, uint32_t n)
    {
        std::string out = "[";
        for (uint32_t i = 0; i < n; ++i) {
            // Holds at most a space, two digits and the terminating null.
            char hex[4];
            snprintf(hex, sizeof hex, "%s%02x", i ? " " : "", p[i]);
            out += hex;
        }
        return out + "]";
    }
    // The name must equal the handler's, since it starts the line and is also what the hook
    // receives to tell requests apart.
    bool record(const char* name, std::initializer_list<std::string> args)
    {
        std::string line = std::string(name) + "(";
        bool first = true;
        for (const std::string& a : args) {
            line += (first ? "" : ",") + a;
            first = false;
        }
        line += ")";
        {
            // The inner block releases _m before the hook runs. std::mutex can't be locked twice
            // by one thread, so a hook that uses calls() or clear() would otherwise hang. Storing
            // the line first means that the hook already finds its own call in calls().
            std::lock_guard<std::mutex> lock(_m);
            _calls.push_back(line);
        }
        // Calling an empty std::function throws, hence the test.
        if (_hook)
            _hook(*this, name);
        return true;
    }

    Transport* _bus;
    Transport* _peer;
    // Guards _calls but not _hook; mutable for the const calls().
    mutable std::mutex _m;
    std::vector<std::string> _calls;
    std::function<void(RecordingServer&, const std::string&)> _hook;
};

} // namespace test

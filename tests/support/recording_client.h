/*
 * Turns client notifications into text that a test can compare. Each On... override converts its
 * arguments with num(), quoted() or hex() and hands them to record(), which joins them into one
 * line and appends it to _calls. The list is shared between the thread that delivers notifications
 * and the test that reads them, so record(), calls() and clear() all take _m. A test usually feeds
 * a packet or lets one arrive, polls calls() for the expected line, and calls clear() before the
 * next step.
 */
#pragma once
// A TovClient whose notifications record each call as one line of text, such
// as "OnVolume(1,20)" or "OnGetSource(0,2,\"FM\")"; a null text shows as
// null, settings data as hex bytes in brackets. The client's twin of
// recording_server.h. Dispatch is reachable directly, without the receive
// thread.

#include "project/client/remote/tov_client.h"

#include <initializer_list>
#include <mutex>
#include <stdio.h>
#include <string>
#include <vector>

namespace test {

// The overrides replace the base class's notifications, and "override" makes the build fail if a
// signature there changes, instead of leaving a notification unrecorded.
class RecordingClient : public TovClient {
public:
    explicit RecordingClient(Transport* bus)
        : TovClient(bus)
    {
    }

    // Dispatch gets a pointer into the caller's vector, not a copy, so the vector must stay
    // unchanged until this returns.
    void dispatch(const std::vector<uint8_t>& packet)
    {
        Dispatch(packet.data(), static_cast<uint32_t>(packet.size()));
    }
    // Returns a copy made under the lock, so the caller can walk through it while further
    // notifications are being added.
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(_m);
        return _calls;
    }
    // Takes the lock separately from calls(), so a line added between a calls() and a following
    // clear() is dropped unseen. Clear before triggering the next step, not after it.
    void clear()
    {
        std::lock_guard<std::mutex> lock(_m);
        _calls.clear();
    }

    // Smaller unsigned types widen to uint32_t here, so a uint8_t of 65 is written as "65" and not
    // as the character A.
    static std::string num(uint32_t v) { return std::to_string(v); }
    // The quotes keep an empty text ("") apart from a null one (null). The text itself goes in
    // unescaped, so quotes or commas inside it appear as they are.
    static std::string quoted(const char* s) { return s ? "\"" + std::string(s) + "\"" : "null"; }
    // Upper-case digits with a space between bytes: 0A and FF give "[0A FF]". A length of 0 gives
    // "[]" without touching data. The recording server writes lower-case digits, so expected lines
    // can't be shared between the two.
    static std::string hex(const uint8_t* data, uint8_t length)
    {
        std::string s = "[";
        // Room for a space, two digits and the terminating null.
        char b[4];
        for (uint8_t i = 0; i < length; ++i) {
            snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
            s += b;
        }
        return s + "]";
    }

    // Here and below, the name passed to record() is what tests match on, so it has to stay equal
    // to the method's name, with the arguments in parameter order.
    void OnSwVersion(uint16_t v, uint16_t b) override { record("OnSwVersion", { num(v), num(b) }); }
    void OnAmTuner(uint8_t k, uint32_t v, uint8_t s) override
    {
        record("OnAmTuner", { num(k), num(v), num(s) });
    }
    void OnPowerState(uint8_t s) override { record("OnPowerState", { num(s) }); }
    void OnSource(uint8_t i, uint8_t t) override { record("OnSource", { num(i), num(t) }); }
    void OnSourceCount(uint8_t c) override { record("OnSourceCount", { num(c) }); }
    void OnGetSource(uint8_t i, uint8_t t, const char* n) override
    {
        record("OnGetSource", { num(i), num(t), quoted(n) });
    }
    void OnMute(uint8_t s) override { record("OnMute", { num(s) }); }
    void OnBalance(uint8_t z, uint8_t b) override { record("OnBalance", { num(z), num(b) }); }
    void OnLowpass(uint8_t z, uint8_t s) override { record("OnLowpass", { num(z), num(s) }); }
    void OnFmTuner(uint8_t k, uint32_t v, uint8_t s, uint8_t c, const char* t) override
    {
        record("OnFmTuner", { num(k), num(v), num(s), num(c), quoted(t) });
    }
    void OnIpod(uint16_t f, uint32_t a, uint32_t b, uint32_t c, uint32_t d) override
    {
        record("OnIpod", { num(f), num(a), num(b), num(c), num(d) });
    }
    void OnIpodTrack(uint32_t t, uint8_t c, const char* s) override
    {
        record("OnIpodTrack", { num(t), num(c), quoted(s) });
    }
    void OnIpodArtist(uint32_t t, uint8_t c, const char* s) override
    {
        record("OnIpodArtist", { num(t), num(c), quoted(s) });
    }
    void OnIpodAlbum(uint32_t t, uint8_t c, const char* s) override
    {
        record("OnIpodAlbum", { num(t), num(c), quoted(s) });
    }
    void OnMenu(uint32_t i, uint8_t k, uint32_t v, uint8_t id) override
    {
        record("OnMenu", { num(i), num(k), num(v), num(id) });
    }
    void OnMenuItemCount(uint32_t c, uint8_t id) override { record("OnMenuItemCount", { num(c), num(id) }); }
    // The text stands before the last number, as in the signature: (3,0,1,"Bass",2) is recorded as
    // OnMenuItem(3,0,1,"Bass",2).
    void OnMenuItem(uint32_t i, uint8_t f, uint8_t k, const char* t, uint8_t id) override
    {
        record("OnMenuItem", { num(i), num(f), num(k), quoted(t), num(id) });
    }
    void OnZoneCount(uint8_t c) override { record("OnZoneCount", { num(c) }); }
    void OnSubLimit(uint8_t z, uint8_t l) override { record("OnSubLimit", { num(z), num(l) }); }
    void OnEq(uint8_t z, uint8_t b, uint8_t t) override { record("OnEq", { num(z), num(b), num(t) }); }
    void OnVolumeLimit(uint8_t z, uint8_t l) override { record("OnVolumeLimit", { num(z), num(l) }); }
    void OnVolume(uint8_t z, uint8_t v) override { record("OnVolume", { num(z), num(v) }); }
    void OnIpodTrackPos(uint32_t p) override { record("OnIpodTrackPos", { num(p) }); }
    // Flags are written as the words true and false, unlike in the recording server, which writes
    // 1 and 0.
    void OnZoneSet(uint8_t z, bool on) override { record("OnZoneSet", { num(z), on ? "true" : "false" }); }
    void OnZoneLink(uint8_t a, uint8_t b) override { record("OnZoneLink", { num(a), num(b) }); }
    // An empty list still gets its brackets: "OnZoneLinkClear()".
    void OnZoneLinkClear() override { record("OnZoneLinkClear", {}); }
    void OnMarineStatus(uint8_t k, uint8_t ch, uint8_t v, uint8_t c, const char* t) override
    {
        record("OnMarineStatus", { num(k), num(ch), num(v), num(c), quoted(t) });
    }
    void OnUpdateFw(uint8_t s, const char* t) override { record("OnUpdateFw", { num(s), quoted(t) }); }
    void OnUsb(uint16_t f, uint32_t a, uint32_t b, uint32_t c, uint32_t d) override
    {
        record("OnUsb", { num(f), num(a), num(b), num(c), num(d) });
    }
    void OnUsbTrack(uint32_t t, uint8_t c, const char* s) override
    {
        record("OnUsbTrack", { num(t), num(c), quoted(s) });
    }
    void OnUsbArtist(uint32_t t, uint8_t c, const char* s) override
    {
        record("OnUsbArtist", { num(t), num(c), quoted(s) });
    }
    void OnUsbAlbum(uint32_t t, uint8_t c, const char* s) override
    {
        record("OnUsbAlbum", { num(t), num(c), quoted(s) });
    }
    void OnUsbTrackPos(uint32_t p) override { record("OnUsbTrackPos", { num(p) }); }
    void OnUniqueId(uint8_t s, uint8_t id) override { record("OnUniqueId", { num(s), num(id) }); }
    void OnMarineTunerSquelch(uint8_t l) override { record("OnMarineTunerSquelch", { num(l) }); }
    void OnSirius(uint8_t a, uint8_t b, uint8_t c, bool f) override
    {
        record("OnSirius", { num(a), num(b), num(c), f ? "true" : "false" });
    }
    void OnSiriusChannel(uint8_t a, uint8_t c, const char* t) override
    {
        record("OnSiriusChannel", { num(a), num(c), quoted(t) });
    }
    void OnSiriusTitle(uint8_t a, uint8_t c, const char* t) override
    {
        record("OnSiriusTitle", { num(a), num(c), quoted(t) });
    }
    void OnSiriusArtist(uint8_t a, uint8_t c, const char* t) override
    {
        record("OnSiriusArtist", { num(a), num(c), quoted(t) });
    }
    void OnSiriusComposer(uint8_t a, uint8_t c, const char* t) override
    {
        record("OnSiriusComposer", { num(a), num(c), quoted(t) });
    }
    void OnSiriusCategory(uint8_t a, uint8_t c, const char* t) override
    {
        record("OnSiriusCategory", { num(a), num(c), quoted(t) });
    }
    void OnSiriusSignal(uint8_t v) override { record("OnSiriusSignal", { num(v) }); }
    // The 16-bit value is written in decimal without leading zeros, so 7 appears as 7.
    void OnSiriusParentalReq(uint8_t k, uint16_t v) override
    {
        record("OnSiriusParentalReq", { num(k), num(v) });
    }
    void OnSiriusGci(uint8_t v) override { record("OnSiriusGci", { num(v) }); }
    void OnMarineTunerScanOnOff(bool on) override
    {
        record("OnMarineTunerScanOnOff", { on ? "true" : "false" });
    }
    void OnMarineTunerSetFavMode(bool on) override
    {
        record("OnMarineTunerSetFavMode", { on ? "true" : "false" });
    }
    // The length isn't written as an argument of its own; it shows only in the number of bytes, as
    // in OnSetting(5,1,[01 02]).
    void OnSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length) override
    {
        record("OnSetting", { num(id), num(type), hex(data, length) });
    }
    void OnNvSetting(uint32_t id, uint8_t type, const uint8_t* data, uint8_t length) override
    {
        record("OnNvSetting", { num(id), num(type), hex(data, length) });
    }

private:
    // Puts a comma before each argument but the first: "OnVolume(" grows to "OnVolume(1", then
    // "OnVolume(1,20", and the closing bracket ends it. Repeated calls give repeated lines;
    // nothing is merged.
    void record(const char* name, std::initializer_list<std::string> args)
    {
        std::string line = std::string(name) + "(";
        bool first = true;
        for (const std::string& a : args) {
            if (!first)
                line += ",";
            line += a;
            first = false;
        }
        line += ")";
        // Taken only once the line is complete, so the lock covers just the append.
        std::lock_guard<std::mutex> lock(_m);
        _calls.push_back(line);
    }

    // Guards _calls; mutable so that the const calls() can lock it.
    mutable std::mutex _m;
    std::vector<std::string> _calls;
};

} // namespace test

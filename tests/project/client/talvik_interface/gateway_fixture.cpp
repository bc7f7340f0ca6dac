/*
 * Lays out a root for the gateway program and plays an NMEA 2000 display that talks to it.
 * Received frames go from the CAN peer through the decoder into the messages list, which is never
 * cleared here, and the waits test that whole list on each pass. A wait can therefore be met by
 * something received before it was called. Control packets travel behind a three-byte header that
 * send_packet adds and carried_packet strips again.
 */
#include "tests/project/client/talvik_interface/gateway_fixture.h"

#include "lib/transport/nmea2000_codes.h"
#include "tests/lib/n2k/n2k_frames.h"

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace gateway_test {

namespace {

// The shift binds tighter than the ors: manufacturer bits, then both reserved bits 11 and 12, then
// 4 in the top three bits (0x8000).
constexpr uint16_t HEADER = N2K_PROPRIETARY_MANUFACTURER | 0x1800 | 4 << 13;

} // namespace

void prepare_root(const test::TempRoot& root,
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& params)
{
    for (const char* dir : { "dev", "nv_settings", "ufs", "tmp" })
        root.mkdir(dir);
    if (params.empty()) {
        test::write_file(
            root.at("sys_config_sxa"), test::read_file(test::source_path("data/config/sys_config_sxa")));
        return;
    }
    std::string body;
    for (const auto& p : params) {
        const std::string& type = p.second.first;
        std::string prop = type == "bool" ? "boolprop" : "intprop";
        body += "    <element title=\"" + p.first + "\"><stringprop configtype=\"" + type + "\"/><" + prop
            + " value=\"" + p.second.second + "\"/></element>\n";
    }
    test::write_file(root.at("sys_config_sxa"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model_name name=\"sys_config_sxa\">\n"
        "  <element title=\"sys_config_sxa\" isroot=\"true\">\n"
            + body + "  </element>\n</model_name>\n");
}

Display::Display() { }

void Display::send_single(int priority, uint32_t pgn, int destination, const Bytes& data)
{
    _peer.send(n2k_test::id(priority, pgn, destination, DISPLAY), data);
}

void Display::send_fast(int priority, uint32_t pgn, int destination, const Bytes& payload)
{
    for (const auto& f : n2k_test::fast_frames(_sequence, payload))
        _peer.send(n2k_test::id(priority, pgn, destination, DISPLAY), f);
    // The frames of one message share a sequence number; the next message takes the next of 0 to
    // 7, and 7 wraps to 0.
    _sequence = (_sequence + 1) & 7;
}

void Display::send_packet(const Bytes& packet)
{
    Bytes payload { static_cast<uint8_t>(HEADER), static_cast<uint8_t>(HEADER >> 8), 0xFF };
    payload.insert(payload.end(), packet.begin(), packet.end());
    send_fast(7, 130816, 255, payload);
}

void Display::pump(unsigned int timeout_ms)
{
    can_frame f;
    if (!_peer.receive(&f, timeout_ms))
        return;
    // Only the first receive waits; the later ones take what is already queued.
    do {
        _decoder.feed(f, messages);
    } while (_peer.receive(&f, 0));
}

bool Display::wait(const std::function<bool(const std::vector<n2k::Message>&)>& pred, unsigned int timeout_ms)
{
    unsigned long long deadline = test::now_ms() + timeout_ms;
    while (!pred(messages)) {
        unsigned long long now = test::now_ms();
        if (now >= deadline)
            return false;
        // A slice lasts at most 50 ms and ends by the deadline; pred still sees what the last
        // slice brought in.
        pump(static_cast<unsigned int>(deadline - now < 50 ? deadline - now : 50));
    }
    return true;
}

n2k::Message Display::wait_for(const std::function<bool(const n2k::Message&)>& pred, unsigned int timeout_ms)
{
    n2k::Message found;
    wait(
        [&](const std::vector<n2k::Message>& all) {
            for (const auto& m : all) {
                if (pred(m)) {
                    found = m;
                    return true;
                }
            }
            return false;
        },
        timeout_ms);
    return found;
}

bool Display::wait_gateway_ready(unsigned int timeout_ms)
{
    unsigned long long deadline = test::now_ms() + timeout_ms;
    while (test::now_ms() < deadline) {
        // The bytes are 126996 (0x01F014), low byte first. The request is repeated after each 300
        // ms without an answer, since one sent before the gateway listens is lost.
        send_single(6, 59904, 255, { 0x14, 0xF0, 0x01 });
        n2k::Message info
            = wait_for([](const n2k::Message& m) { return m.pgn == 126996 && m.source == GATEWAY; }, 300);
        if (info.pgn)
            return true;
    }
    return false;
}

std::vector<Bytes> Display::packets() const
{
    std::vector<Bytes> out;
    for (const auto& m : messages) {
        Bytes p = carried_packet(m);
        if (!p.empty())
            out.push_back(p);
    }
    return out;
}

Bytes carried_packet(const n2k::Message& m)
{
    // The size test comes first because the header comparison reads the first two bytes.
    if (m.pgn != 130816 || m.source != GATEWAY || m.data.size() < 3 || n2k::le(m.data, 0, 2) != HEADER)
        return {};
    return Bytes(m.data.begin() + 3, m.data.end());
}

} // namespace gateway_test

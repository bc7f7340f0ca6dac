// Lingo 0x0A against a recording state machine, with transaction IDs on and
// off: what goes out, what reaches the state machine, what is logged.

#include "drivers/linux_hx700/lingo_digital_audio.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Hand-built packets for lingo 0x0A go into LingoDigitalAudio::rx, and three outputs are checked:
// the packets the host is asked to send, the track info it is given and the text on stderr. The
// recording host stands in for the state machine and keeps everything in public fields, which a
// test presets before the call and reads after it. FromIpod builds the input with a checksum, and
// ToIpod derives the expected output from the same bytes without one. The table-driven tests make
// a new host for each case, so nothing carries over between cases.
class RecordingHost : public LingoDigitalAudioHost {
public:
    bool UseTransactionIds() override { return ids; }
    uint16_t TakeTransactionId() override { return next_id++; }
    void SetIpodTransactionId(uint16_t id) override { ipod_id = id; }
    uint16_t IpodTransactionId() override { return ipod_id; }
    int Send_iAp(const uint8_t* packet, uint16_t length) override
    {
        sent.emplace_back(packet, packet + length);
        return length + 3;
    }
    void OnTrackAudioInfo(uint32_t rate, uint32_t sound_check, uint32_t volume_adjust) override
    {
        infos.push_back({ rate, sound_check, volume_adjust });
    }

    bool ids = false;
    // Differs from the IDs the tests put in packets, so a reply sent under a fresh ID would show
    // 0x0100 and not the iPod's 0x1234.
    uint16_t next_id = 0x0100;
    uint16_t ipod_id = 0;
    std::vector<Bytes> sent;
    std::vector<std::vector<uint32_t>> infos;
};

// A small-form packet from the iPod, with its checksum.
Bytes FromIpod(uint8_t command, bool with_id, uint16_t id, const Bytes& data)
{
    Bytes p = { 0x55, 0, 0x0A, command };
    if (with_id) {
        p.push_back(uint8_t(id >> 8));
        p.push_back(uint8_t(id));
    }
    p.insert(p.end(), data.begin(), data.end());
    // The length counts from the lingo byte to the end of the data, leaving out the start byte,
    // itself and the checksum. As one byte it limits p to 257 bytes at this point.
    p[1] = uint8_t(p.size() - 2);
    uint8_t sum = 0;
    for (size_t i = 1; i < p.size(); ++i)
        sum = uint8_t(sum + p[i]);
    // Makes the bytes from the length to the checksum add up to 0 modulo 256. Command 0x02 without
    // ID or data is 55 02 0A 02: the sum is 0x0E, so the checksum is 0xF2.
    p.push_back(uint8_t(-sum));
    return p;
}

// What the unit sends (no checksum: Send_iAp adds it).
Bytes ToIpod(uint8_t command, bool with_id, uint16_t id, const Bytes& data)
{
    Bytes p = FromIpod(command, with_id, id, data);
    // The length byte never counted the checksum, so the header stays right once it is dropped.
    p.pop_back();
    return p;
}

// Three big-endian 32-bit values: 0xBB80 is 48000, then 7 and 9.
const Bytes kTrack48k = { 0x00, 0x00, 0xBB, 0x80, 0, 0, 0, 7, 0, 0, 0, 9 };
// 32000, 44100 and 48000, in the same big-endian form.
const Bytes kRates = { 0, 0, 0x7D, 0x00, 0, 0, 0xAC, 0x44, 0, 0, 0xBB, 0x80 };

TEST(LingoDigitalAudio, AnswersEachCommandWithAndWithoutTransactionIds)
{
    struct Case {
        const char* what;
        Bytes packet_data; // after the command (and ID)
        uint8_t command;
        // Under reply command 0x00 the data is a status and the command it answers: { 0x00, 0x04 }
        // accepts 0x04, { 0x05, 0x07 } turns 0x07 down.
        std::vector<std::pair<uint8_t, Bytes>> replies; // command, data
        std::vector<std::vector<uint32_t>> infos;
        const char* log; // "" for none
        // Whether rx hands the packet's ID to the host. Acks and packets with too little data
        // leave the host's ID alone.
        bool records_id;
    };
    // Track attributes need 12 data bytes: a 13th is ignored, while 11 give neither a reply nor a
    // callback, just the log line.
    const Case cases[] = {
        { "rates asked", {}, 0x02, { { 0x03, kRates } }, {}, "", true },
        { "track attributes", kTrack48k, 0x04, { { 0x00, { 0x00, 0x04 } } }, { { 48000, 7, 9 } }, "", true },
        { "track attributes with more data", [] {
              Bytes b = kTrack48k;
              b.push_back(1);
              return b;
          }(),
            0x04, { { 0x00, { 0x00, 0x04 } } }, { { 48000, 7, 9 } }, "", true },
        { "short track attributes", Bytes(kTrack48k.begin(), kTrack48k.end() - 1), 0x04, {}, {},
            "Server:: LingoDigitalAudio: short packet cmd:0x04", false },
        { "unknown command", { 1, 2 }, 0x07, { { 0x00, { 0x05, 0x07 } } }, {},
            "Server:: LingoDigitalAudio: Unknown command", true },
        { "the unit's own ack command from the iPod", {}, 0x00, { { 0x00, { 0x05, 0x00 } } }, {},
            "Server:: LingoDigitalAudio: Unknown command", true },
        { "good ack", { 0x00, 0x05 }, 0x01, {}, {}, "", false },
        { "bad ack", { 0x04, 0x05 }, 0x01, {}, {}, "> Audio iPod Ack status 4:", false },
        { "empty ack", {}, 0x01, {}, {}, "Server:: LingoDigitalAudio: short packet cmd:0x01", false },
    };
    for (bool ids : { false, true }) {
        for (const Case& c : cases) {
            RecordingHost host;
            host.ids = ids;
            // A marker unlike 0x1234, so an ID that was never recorded can be told from one that
            // was.
            host.ipod_id = 0x0777;
            LingoDigitalAudio lingo(&host);
            test::StderrCapture log;
            Bytes p = FromIpod(c.command, ids, 0x1234, c.packet_data);
            lingo.rx(p.data(), p.size());
            std::string what = std::string(c.what) + (ids ? " (IDs)" : "");
            uint16_t want_id = ids && c.records_id ? 0x1234 : 0x0777;
            EXPECT_EQ(host.ipod_id, want_id) << what;
            // Has to stop the test on a mismatch, because the loop below indexes host.sent by the
            // expected count.
            ASSERT_EQ(host.sent.size(), c.replies.size()) << what;
            for (size_t i = 0; i < c.replies.size(); ++i)
                EXPECT_EQ(host.sent[i], ToIpod(c.replies[i].first, ids, 0x1234, c.replies[i].second)) << what;
            EXPECT_EQ(host.infos, c.infos) << what;
            // A case without a log text demands complete silence; the others look for their text
            // anywhere in the output.
            if (*c.log) {
                EXPECT_TRUE(log.contains(c.log)) << what << ": " << log.text();
            } else {
                EXPECT_EQ(log.text(), "") << what;
            }
            EXPECT_EQ(host.next_id, 0x0100) << what << ": replies carry the iPod's ID";
        }
    }
}

TEST(LingoDigitalAudio, ReadsTheDataAfterTheTransactionId)
{
    // The ack's status is the first data byte: at offset 6 under an ID, where
    // offset 4 holds the ID's high byte.
    RecordingHost host;
    host.ids = true;
    LingoDigitalAudio lingo(&host);
    test::StderrCapture log;
    // The ID's high byte is 3 and the status 0: reading the status at offset 4 would log a failure
    // here.
    Bytes good = FromIpod(0x01, true, 0x0300, { 0x00, 0x05 });
    lingo.rx(good.data(), good.size());
    EXPECT_EQ(log.text(), "");
    // The reverse: the ID is all zero and the status 2, so a reader at offset 4 would log nothing.
    Bytes bad = FromIpod(0x01, true, 0x0000, { 0x02, 0x05 });
    lingo.rx(bad.data(), bad.size());
    EXPECT_TRUE(log.contains("> Audio iPod Ack status 2:")) << log.text();
}

TEST(LingoDigitalAudio, PacketsTooShortForTheirHeaderAreLoggedOnly)
{
    const Bytes cases[] = {
        {},
        { 0x55 },
        { 0x55, 0x02, 0x0A },
        { 0x55, 0x04, 0x0A, 0x04, 0x12 }, // an ID cut short
        { 0x55, 0x00, 0x00 }, // large form without its header
        { 0x56, 0x02, 0x0A, 0x02, 0x00 }, // no start byte
    };
    for (bool ids : { false, true }) {
        for (const Bytes& p : cases) {
            if (!ids && p.size() == 5 && p[1] == 0x04)
                continue; // without IDs that one is a whole 0x04 of 1 byte: covered above
            RecordingHost host;
            host.ids = ids;
            LingoDigitalAudio lingo(&host);
            test::StderrCapture log;
            lingo.rx(p.data(), p.size());
            EXPECT_TRUE(host.sent.empty()) << p.size();
            EXPECT_TRUE(host.infos.empty()) << p.size();
            EXPECT_TRUE(log.contains("Server:: LingoDigitalAudio: short packet")) << p.size();
        }
    }
}

TEST(LingoDigitalAudio, LargeFormPacketsAreReadByTheirOwnLength)
{
    // A zero where the small form has its length marks the large form, and the next two bytes hold
    // the length: 0x000E is 14, for lingo, command and 12 data bytes. The command thus sits at
    // offset 5 and not 3.
    Bytes p = { 0x55, 0x00, 0x00, 0x0E, 0x0A, 0x04 };
    p.insert(p.end(), kTrack48k.begin(), kTrack48k.end());
    p.push_back(0); // checksum, not read
    RecordingHost host;
    LingoDigitalAudio lingo(&host);
    lingo.rx(p.data(), p.size());
    ASSERT_EQ(host.infos.size(), 1u);
    EXPECT_EQ(host.infos[0], (std::vector<uint32_t> { 48000, 7, 9 }));
}

TEST(LingoDigitalAudio, VideoDelayTakesAnIdOfItsOwn)
{
    for (bool ids : { false, true }) {
        RecordingHost host;
        host.ids = ids;
        LingoDigitalAudio lingo(&host);
        lingo.SendVideoDelay(50);
        lingo.SendVideoDelay(50);
        ASSERT_EQ(host.sent.size(), 2u);
        // The delay goes out as four big-endian bytes. Without IDs ToIpod ignores its ID argument,
        // so both expected packets are 55 06 0A 05 00 00 00 32.
        EXPECT_EQ(host.sent[0], ToIpod(0x05, ids, 0x0100, { 0, 0, 0, 50 }));
        EXPECT_EQ(host.sent[1], ToIpod(0x05, ids, 0x0101, { 0, 0, 0, 50 }));
        // Two sends take two IDs, and none are used up while IDs are off.
        EXPECT_EQ(host.next_id, ids ? 0x0102 : 0x0100);
    }
}

} // namespace

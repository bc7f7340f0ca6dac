// Frames of the remote line: building, the 0xA2 text payload, and the
// byte-by-byte receiver with its resynchronisation and silence rule.

#include "project/client/remote/remote_frame.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace remote_frame;

// Builds into a buffer of the full frame size and copies out the n bytes that build() reports. For
// a refused payload n is 0, so the result is an empty vector and no unwritten buffer byte is
// compared.
Bytes frame_of(uint8_t type, const Bytes& payload)
{
    uint8_t out[kFrameSize];
    size_t n = build(type, payload.data(), payload.size(), out, sizeof out);
    return Bytes(out, out + n);
}

TEST(RemoteFrame, BuildsTheHeadUnitsFrames)
{
    // The fourth byte counts the payload and the checksum, so one payload byte gives 0x02 and
    // three give 0x04. The checksum brings the sum of the whole frame to a multiple of 256: FF +
    // 00 + 20 + 02 + A8 is 0x1C9, and 0x37 more makes 0x200.
    EXPECT_EQ(frame_of(kTypeHeadUnit, { CODE_WAKE }), (Bytes { 0xFF, 0x00, 0x20, 0x02, 0xA8, 0x37 }));
    EXPECT_EQ(frame_of(kTypeHeadUnit, { CODE_POWER_OFF }), (Bytes { 0xFF, 0x00, 0x20, 0x02, 0xA6, 0x39 }));
    EXPECT_EQ(frame_of(kTypeRemote, { CODE_KEY, 0x01, 0x05 }),
        (Bytes { 0xFF, 0x00, 0x40, 0x04, 0x02, 0x01, 0x05, 0xB5 }));
    EXPECT_EQ(frame_of(kTypeRemote, { CODE_REQUEST }), (Bytes { 0xFF, 0x00, 0x40, 0x02, 0x04, 0xBB }));

    uint8_t payload[kMaxPayload];
    size_t n = text_payload("AB", "C", payload, sizeof payload);
    EXPECT_EQ(Bytes(payload, payload + n), (Bytes { 0xA2, 0x02, 0x41, 0x42, 0x01, 0x43 }));
    Bytes f = frame_of(kTypeHeadUnit, Bytes(payload, payload + n));
    // Four header bytes, the six payload bytes above and the checksum.
    EXPECT_EQ(f.size(), 11u);
    unsigned int sum = 0;
    for (uint8_t b : f)
        sum += b;
    EXPECT_EQ(sum % 256, 0u);
}

TEST(RemoteFrame, RefusesPayloadsThatDoNotFitTheFrameBuffer)
{
    uint8_t out[kFrameSize];
    Bytes payload(kMaxPayload, 0x41);
    // A payload of the largest size fills the buffer to its last byte; one byte more, or no
    // payload byte at all, makes build() return 0.
    EXPECT_EQ(build(kTypeHeadUnit, payload.data(), payload.size(), out, sizeof out), kFrameSize);
    payload.push_back(0x41);
    EXPECT_EQ(build(kTypeHeadUnit, payload.data(), payload.size(), out, sizeof out), 0u);
    EXPECT_EQ(build(kTypeHeadUnit, payload.data(), 0, out, sizeof out), 0u);
    uint8_t text[kMaxPayload];
    std::string line(121, 'x');
    // The code byte, two length bytes and 2 * 121 characters make 245. With 122 in the top line
    // the result is 0, not a shortened text.
    EXPECT_EQ(text_payload(line.c_str(), line.c_str(), text, sizeof text), 245u);
    std::string longer(122, 'x');
    EXPECT_EQ(text_payload(longer.c_str(), line.c_str(), text, sizeof text), 0u);
}

TEST(RemoteFrame, ParsesTextLinesOnlyWhenTheLengthsAddUp)
{
    struct Case {
        Bytes payload;
        bool ok;
        std::string top, bottom;
    } cases[] = {
        { { 0xA2, 0x02, 'A', 'B', 0x01, 'C' }, true, "AB", "C" },
        { { 0xA2, 0x00, 0x00 }, true, "", "" },
        { { 0xA2, 0x02, 'A', 'B', 0x02, 'C' }, false, "", "" }, // bottom runs past the end
        { { 0xA2, 0x05, 'A', 'B' }, false, "", "" }, // top runs past the end
        { { 0xA2, 0x01, 'A', 0x00, 'x' }, false, "", "" }, // a byte too many
        { { 0xA2 }, false, "", "" },
        { { 0xA6, 0x00, 0x00 }, false, "", "" },
    };
    for (const Case& c : cases) {
        TextLines lines {};
        ASSERT_EQ(parse_text(c.payload.data(), c.payload.size(), &lines), c.ok);
        if (!c.ok)
            continue;
        // Each line is taken by its length, since the payload holds them without a terminator.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(lines.top), lines.top_length), c.top);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(lines.bottom), lines.bottom_length), c.bottom);
    }
}

// Feeds the stream; 'idle' entries (-1) are empty polls. Returns the frames completed.
std::vector<Bytes> receive(receiver& r, const std::vector<int>& stream)
{
    std::vector<Bytes> frames;
    for (int b : stream) {
        if (b < 0) {
            r.idle();
            continue;
        }
        // feed() answers true on the byte that completes a frame; the frame is copied out then,
        // before the next byte goes in.
        if (r.feed(static_cast<uint8_t>(b)))
            frames.emplace_back(r.frame(), r.frame() + r.length());
    }
    return frames;
}

std::vector<int> ints(const Bytes& b)
{
    return std::vector<int>(b.begin(), b.end());
}

std::vector<int> cat(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(RemoteFrameReceiver, FindsFramesInByteStreams)
{
    const Bytes key = { 0xFF, 0x00, 0x40, 0x04, 0x02, 0x01, 0x05, 0xB5 };
    const Bytes wake = { 0xFF, 0x00, 0x20, 0x02, 0xA8, 0x37 };
    Bytes bad = key;
    // Turns the checksum from B5 to B4: the length still fits, but the sum is no longer a multiple
    // of 256.
    bad[7] ^= 1;
    // The length byte counts what follows the four header bytes, so 252 bytes in all make 248 the
    // largest length accepted, and the 249 in the table the first one refused.
    Bytes longest(kMaxLengthByte + 4, 0);
    longest[0] = 0xFF;
    longest[2] = 0x40;
    longest[3] = kMaxLengthByte;
    // Computed last, because it covers the length byte set above.
    longest.back() = checksum(longest.data(), longest.size() - 1);
    struct Case {
        const char* what;
        std::vector<int> stream;
        std::vector<Bytes> frames;
    } cases[] = {
        { "key frame", ints(key), { key } },
        { "two frames back to back", cat({ ints(key), ints(wake) }), { key, wake } },
        { "garbage before", cat({ { 0x12, 0x00, 0x40 }, ints(key) }), { key } },
        { "bad start sequence", cat({ { 0xFF, 0x01 }, ints(wake) }), { wake } },
        { "length 1 dropped", cat({ { 0xFF, 0x00, 0x20, 0x01 }, ints(wake) }), { wake } },
        { "length 249 dropped", cat({ { 0xFF, 0x00, 0x20, 249 }, ints(wake) }), { wake } },
        { "bad checksum", cat({ ints(bad), ints(wake) }), { wake } },
        { "one empty poll inside", cat({ { 0xFF, 0x00, 0x40, -1, 0x04, 0x02, 0x01, 0x05, 0xB5 } }), { key } },
        { "silence of two polls drops it",
            cat({ { 0xFF, 0x00, 0x40, -1, -1, 0x04, 0x02, 0x01, 0x05, 0xB5 } }), {} },
        { "silence before a frame is harmless", cat({ { -1, -1, -1 }, ints(wake) }), { wake } },
        { "largest frame (252 bytes)", ints(longest), { longest } },
    };
    for (const Case& c : cases) {
        // A new receiver for each case, so that a partly read frame does not carry over into the
        // next one.
        receiver r;
        EXPECT_EQ(receive(r, c.stream), c.frames) << c.what;
    }
}

} // namespace

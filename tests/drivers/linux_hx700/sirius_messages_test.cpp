// The satellite module's messages: acceptance by opcode and length, what
// each handled message leaves in the status record and the event it raises,
// and texts and counts that run past their message.
#include "drivers/linux_hx700/sirius_messages.h"
#include "tests/drivers/linux_hx700/sirius_frames.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace sirius;
using test::Bytes;

// Puts the opcode in front, high byte first, so 0x2008 becomes 20 08, then joins the parts
// unchanged. A wrong length or count in a part therefore reaches the dispatcher as written.
Bytes msg(uint16_t opcode, std::initializer_list<Bytes> parts)
{
    Bytes m = { static_cast<uint8_t>(opcode >> 8), static_cast<uint8_t>(opcode) };
    // Byte by byte: GCC 12 at -O3 warns falsely about vector range inserts.
    for (const Bytes& p : parts) {
        for (uint8_t b : p)
            m.push_back(b);
    }
    return m;
}

// A text on the line is a length byte and then the characters, with no terminator: "ok" becomes 02
// 6F 6B. The length is one byte, so s must not be longer than 255.
Bytes txt(const std::string& s)
{
    Bytes b(s.size() + 1);
    b[0] = static_cast<uint8_t>(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        b[i + 1] = static_cast<uint8_t>(s[i]);
    return b;
}

// The status that follows the opcode in an answer, high byte first: 04 03 is read as 0x403. The
// indications (0x80xx) in the table carry none.
const Bytes kOk = { 0x00, 0x00 };

// A channel record: five bytes, short name, name, short category, category,
// then labels.
Bytes record(uint8_t channel, uint8_t flags, const std::string& short_name, const std::string& name,
    const std::string& short_category, const std::string& category, const Bytes& labels)
{
    // The constant bytes differ from each other so that a mix-up would show: 0x11 must turn up in
    // channel_second and in the event, while 0x22 and 0x33 appear in no expected result. labels is
    // passed raw: a count, then for each label its number, a length and the text.
    return test::cat({ { channel, 0x11, 0x22, flags, 0x33 }, txt(short_name), txt(name), txt(short_category),
        txt(category), labels });
}

// event is 0 and arg is empty for a message that is turned down. check looks at the status record
// afterwards and is nullptr where the result and the event say enough.
struct MessageCase {
    const char* name;
    Bytes message;
    Dispatch result;
    uint32_t event;
    Bytes arg;
    std::function<void(const SiriusInfo&)> check;
};

TEST(SiriusMessages, Table)
{
    // Forty characters, four more than the label field keeps.
    const std::string long36(40, 'L');
    const MessageCase cases[] = {
        { "power mode answer", msg(0x2008, { kOk }), Dispatch::handled, EVENT_POWER_MODE, {},
            [](const SiriusInfo& i) { EXPECT_EQ(i.status, 0); } },
        { "a failed answer keeps its status", msg(0x2008, { { 0x04, 0x03 } }), Dispatch::handled,
            EVENT_POWER_MODE, {}, [](const SiriusInfo& i) { EXPECT_EQ(i.status, 0x403); } },
        { "a refused selection leaves the current channel", msg(0x200A, { { 0x04, 0x03 } }), Dispatch::handled,
            EVENT_CHANNEL_SELECTED, {},
            [](const SiriusInfo& i) {
                // The status is stored even when the answer reports a failure; the seeded channel
                // name has to survive it.
                EXPECT_EQ(i.status, 0x403);
                EXPECT_STREQ(i.channel_name, "OLD");
            } },
        { "a response shorter than its status", msg(0x2008, { { 0x00 } }), Dispatch::invalid, 0, {}, nullptr },
        { "a response longer than its entry", msg(0x2008, { kOk, { 0x00 } }), Dispatch::invalid, 0, {}, nullptr },
        { "an opcode not handled", msg(0x2005, { kOk }), Dispatch::invalid, 0, {}, nullptr },
        { "an opcode past the table", msg(0x604B, { kOk, { 0 } }), Dispatch::invalid, 0, {}, nullptr },
        { "a command opcode from the module", msg(0x0008, { kOk }), Dispatch::invalid, 0, {}, nullptr },
        { "start indication", msg(0x8000, { { 0x01 } }), Dispatch::handled, EVENT_START, { 0x01 },
            [](const SiriusInfo& i) { EXPECT_EQ(i.status, 0x0BAD); } },
        { "start indication without its byte", msg(0x8000, {}), Dispatch::malformed, 0, {}, nullptr },
        { "decoded only", msg(0x6001, { kOk, { 1, 2 } }), Dispatch::handled, 0, {}, nullptr },
        { "channel selected: short names stand in for empty ones",
            msg(0x200B, { kOk, record(42, 0, "ROCK", "", "POP", "", { 2, 1, 5, 'T', 'i', 't', 'l', 'e', 6, 3, 'C', 'o', 'm' }) }),
            Dispatch::handled, EVENT_CATEGORY_SELECTED, { 42, 0x11, 0 },
            [](const SiriusInfo& i) {
                EXPECT_EQ(i.channel, 42);
                EXPECT_EQ(i.channel_second, 0x11);
                // The long name and long category were sent with length 0, so the short ones take
                // their place.
                EXPECT_STREQ(i.channel_name, "ROCK");
                EXPECT_STREQ(i.category_name, "POP");
                EXPECT_STREQ(i.label1, "Title");
                EXPECT_STREQ(i.label2, "");
                // Labels go by the number sent with them, not by position: this is the second
                // label in the message but carries number 6.
                EXPECT_STREQ(i.label6, "Com");
            } },
        { "selection answer fills the current channel too",
            msg(0x200A, { kOk, record(7, 2, "S", "Long Name \xE9", "SC", "Category", { 0 }) }), Dispatch::handled,
            EVENT_CHANNEL_SELECTED, { 7, 0x11, 2 },
            [](const SiriusInfo& i) {
                EXPECT_EQ(i.channel, 7);
                // The byte 0xE9 has to come through unchanged, with no conversion of the character
                // set.
                EXPECT_STREQ(i.channel_name, "Long Name \xE9");
                EXPECT_STREQ(i.category_name, "Category");
            } },
        { "texts cut to their fields, the rest still read",
            msg(0x200B, { kOk, record(9, 0, "", std::string(30, 'N'), "", std::string(20, 'C'),
                                   test::cat({ { 1, 6 }, txt(long36) })) }),
            Dispatch::handled, EVENT_CATEGORY_SELECTED, { 9, 0x11, 0 },
            [](const SiriusInfo& i) {
                // 30, 20 and 40 characters are cut to 20, 16 and 36. The reader must still step
                // over the full length sent, or the category and the label after the name would be
                // read from the wrong place.
                EXPECT_EQ(std::string(i.channel_name), std::string(20, 'N'));
                EXPECT_EQ(std::string(i.category_name), std::string(16, 'C'));
                EXPECT_EQ(std::string(i.label6), std::string(36, 'L'));
            } },
        { "a text past the message drops it whole",
            msg(0x200B, { kOk, { 5, 0, 0, 0, 0 }, { 3, 'A', 'B', 'C' }, { 40, 'x' } }), Dispatch::malformed, 0, {},
            [](const SiriusInfo& i) { EXPECT_STREQ(i.channel_name, "OLD"); } },
        { "a label past the message drops it whole",
            msg(0x8001, { { 4, 2, 1 }, txt("ok"), { 2, 30, 'x' } }), Dispatch::malformed, 0, {},
            [](const SiriusInfo& i) { EXPECT_STREQ(i.label1, "old label"); } },
        { "browse record keeps all four texts and the flags",
            msg(0x6008, { kOk, record(17, 0x0C, "SHRT", "Browse", "SCAT", "BCat", { 1, 2, 3, 'A', 'r', 't' }) }),
            Dispatch::handled, EVENT_BROWSE, { 17, 0x11, 0x0C },
            [](const SiriusInfo& i) {
                EXPECT_EQ(i.browse_channel, 17);
                EXPECT_STREQ(i.browse_name, "Browse");
                EXPECT_STREQ(i.browse_short_name, "SHRT");
                EXPECT_STREQ(i.browse_category, "BCat");
                EXPECT_STREQ(i.browse_short_category, "SCAT");
                EXPECT_STREQ(i.browse_label2, "Art");
                // The flags byte is 0x0C, so two bits are set, and each of these fields must hold
                // 1 and not the masked bit value.
                EXPECT_EQ(i.browse_flag2, 1);
                EXPECT_EQ(i.browse_flag3, 1);
                // Browsing fills its own set of fields and must leave the current channel alone.
                EXPECT_STREQ(i.channel_name, "OLD");
            } },
        { "labels indication", msg(0x8001, { { 12, 2, 2 }, txt("Artist"), { 1 }, txt("Song") }), Dispatch::handled,
            EVENT_LABELS, {},
            [](const SiriusInfo& i) {
                EXPECT_EQ(i.channel, 12);
                // The indication brings no status, but the seeded 0x0BAD must be replaced by 0.
                // The start indication above leaves it as it was.
                EXPECT_EQ(i.status, 0);
                // Number 2 comes first in the message and number 1 second, so this also checks
                // that the order sent does not matter. It replaces the seeded "old label".
                EXPECT_STREQ(i.label1, "Song");
                EXPECT_STREQ(i.label2, "Artist");
                EXPECT_STREQ(i.label6, "");
            } },
        { "attribute answer", msg(0x6006, { kOk, { 5, 8 } }), Dispatch::handled, EVENT_CHANNEL_ATTRIBUTES, { 5, 8 },
            [](const SiriusInfo& i) { EXPECT_EQ(i.channel_attribute, 8); } },
        { "service answer", msg(0x600C, { kOk, { 3, 184 } }), Dispatch::handled, EVENT_SERVICE_CHANNEL, { 3, 184 },
            [](const SiriusInfo& i) { EXPECT_EQ(i.service_channel, 184); } },
        { "category mask stored reversed", msg(0x603C, { kOk, { 1, 2, 3, 4, 5, 6, 7, 8 } }), Dispatch::handled,
            EVENT_CATEGORY_MASK, {},
            [](const SiriusInfo& i) { EXPECT_EQ(Bytes(i.category_mask, i.category_mask + 8), (Bytes { 8, 7, 6, 5, 4, 3, 2, 1 })); } },
        { "category record takes a short second name",
            msg(0x600F, { kOk, { 4 }, txt("Classic Rock Long"), txt("Cl Rock"), { 3, 10, 11, 12 } }),
            Dispatch::handled, EVENT_CATEGORY_INFO, {},
            [](const SiriusInfo& i) {
                EXPECT_EQ(i.category_number, 4u);
                // The second name has 7 characters and is preferred to the first, which has 17. At
                // 13 characters, or empty, the first is used instead and cut to 16, as the next
                // two cases show.
                EXPECT_STREQ(i.category, "Cl Rock");
                EXPECT_EQ(i.list_length, 3u);
                EXPECT_EQ(Bytes(i.list, i.list + 3), (Bytes { 10, 11, 12 }));
            } },
        { "category record: second name of 13 falls back to the first",
            msg(0x600F, { kOk, { 4 }, txt("Jazz"), txt("Thirteen Char"), { 0 } }), Dispatch::handled,
            EVENT_CATEGORY_INFO, {}, [](const SiriusInfo& i) { EXPECT_STREQ(i.category, "Jazz"); } },
        { "category record: an empty second name falls back to the first, cut",
            msg(0x600F, { kOk, { 4 }, txt("Classic Rock Long"), txt(""), { 0 } }), Dispatch::handled,
            EVENT_CATEGORY_INFO, {}, [](const SiriusInfo& i) { EXPECT_STREQ(i.category, "Classic Rock Lon"); } },
        { "category record whose count runs past it", msg(0x600F, { kOk, { 4 }, txt("A"), txt("B"), { 9, 1, 2 } }),
            Dispatch::malformed, 0, {}, [](const SiriusInfo& i) { EXPECT_EQ(i.list_length, kNoList); } },
        { "item answer and indication", msg(0x6016, { kOk, { 1, 2, 3 } }), Dispatch::handled, EVENT_ITEM,
            { 1, 2, 3 }, nullptr },
        { "item indication", msg(0x8004, { { 1, 50, 3 } }), Dispatch::handled, EVENT_ITEM_INDICATION, { 1, 50, 3 },
            nullptr },
        { "signal answer", msg(0x6018, { kOk, { 3, 2, 1 } }), Dispatch::handled, EVENT_SIGNAL, { 3, 2, 1 }, nullptr },
        { "signal indication", msg(0x8005, { { 0, 1, 2 } }), Dispatch::handled, EVENT_SIGNAL_INDICATION, { 0, 1, 2 },
            nullptr },
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        SiriusInfo info;
        // Each case starts from a cleared record with a few recognisable values put in, so a field
        // that was written with 0 or an empty text can be told from one that was not touched.
        clear_info(&info);
        info.status = 0x0BAD;
        strcpy(info.channel_name, "OLD");
        strcpy(info.label1, "old label");
        SiriusEvent e;
        EXPECT_EQ(dispatch_message(&info, c.message.data(), c.message.size(), &e), c.result);
        // Checked for rejected messages too: they must give code 0 and no argument bytes, so a
        // caller can go by the event alone.
        EXPECT_EQ(e.code, c.event);
        EXPECT_EQ(Bytes(e.arg, e.arg + e.arg_length), c.arg);
        // An entry given as nullptr makes an empty std::function, and calling that would throw.
        if (c.check)
            c.check(info);
    }
}

// A count byte and then n consecutive channel numbers. Both n and the last number, from + n - 1,
// have to fit in a byte.
Bytes channels(unsigned from, unsigned n)
{
    Bytes b = { static_cast<uint8_t>(n) };
    for (unsigned i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(from + i));
    return b;
}

// The same record must be kept across the parts, since each one adds to the list already there.
// Clearing it in between would start a new list.
TEST(SiriusMessages, ChannelListInTwoParts)
{
    SiriusInfo info;
    clear_info(&info);
    SiriusEvent e;
    const Bytes first = msg(0x600B, { kOk, channels(1, 184) });
    ASSERT_EQ(dispatch_message(&info, first.data(), first.size(), &e), Dispatch::handled);
    EXPECT_EQ(e.code, EVENT_CHANNEL_LIST);
    EXPECT_EQ(info.list_length, 184u);
    // The second part starts with the first part's last entry.
    const Bytes second = msg(0x600B, { kOk, channels(184, 20) });
    ASSERT_EQ(dispatch_message(&info, second.data(), second.size(), &e), Dispatch::handled);
    // 184 + 20 - 1: the shared entry 184 is stored once. The loop below would find a second copy,
    // as each later entry would be off by one.
    EXPECT_EQ(info.list_length, 203u);
    for (unsigned i = 0; i < 203; ++i)
        ASSERT_EQ(info.list[i], i + 1) << i;
    // A part that would overrun the list is turned down.
    const Bytes more = msg(0x600B, { kOk, channels(1, 30) });
    ASSERT_EQ(dispatch_message(&info, more.data(), more.size(), &e), Dispatch::handled);
    // Thirty more would make at least 232 entries, past the 224 the list takes. The message still
    // counts as handled, but none of it is stored, not even the part that would fit.
    EXPECT_EQ(info.list_length, 203u);
    EXPECT_EQ(info.list[202], 203);
}

TEST(SiriusMessages, ChannelListCountCutTo224)
{
    SiriusInfo info;
    clear_info(&info);
    SiriusEvent e;
    Bytes m = msg(0x600B, { kOk, channels(0, 224) });
    // Index 4 is the count, after two opcode and two status bytes. It now claims one entry more
    // than the message holds, yet the message is handled with 224 entries, whereas a category
    // record whose count runs past its end is malformed.
    m[4] = 225;
    ASSERT_EQ(m.size(), 229u);
    ASSERT_EQ(dispatch_message(&info, m.data(), m.size(), &e), Dispatch::handled);
    EXPECT_EQ(info.list_length, 224u);
}

// Contrasts the two kinds of rejection. A malformed message costs just itself, while an invalid
// one also throws away what waits behind it, here the second start indication.
TEST(SiriusMessages, InvalidMessageEmptiesTheReceiveSide)
{
    SiriusLink link;
    uint8_t seq = 1;
    auto put = [&](const Bytes& m) {
        // Each message gets a new sequence number, or the link would drop it as a repeat. The
        // output is never drained, so later acknowledgements are lost, but the messages still wait
        // in the ring.
        for (uint8_t b : test::wire(0, seq++, 0, m))
            link.receive(b);
    };
    put(msg(0x8000, { { 1 } }));
    put(msg(0x8000, {})); // malformed: dropped alone
    put(msg(0x2008, { kOk }));
    put(msg(0x2008, { { 0 } })); // invalid
    put(msg(0x8000, { { 2 } }));
    SiriusInfo info;
    clear_info(&info);
    SiriusEvent events[2];
    // The malformed message takes up a place in the array with code 0, so the returned count is
    // not the number of real events. The limit of 2 ends this call before the power mode answer.
    EXPECT_EQ(dispatch_waiting(&link, &info, events, 2), 2u);
    EXPECT_EQ(events[0].code, EVENT_START);
    EXPECT_EQ(events[1].code, 0u);
    // The invalid message is not counted, unlike the malformed one. It empties the ring, so the
    // call ends with a single event and the next one finds nothing.
    EXPECT_EQ(dispatch_waiting(&link, &info, events, 2), 1u);
    EXPECT_EQ(events[0].code, EVENT_POWER_MODE);
    EXPECT_EQ(link.frames_waiting(), 0u);
    EXPECT_EQ(link.ring_used(), 0u);
    EXPECT_EQ(dispatch_waiting(&link, &info, events, 2), 0u);
}

} // namespace

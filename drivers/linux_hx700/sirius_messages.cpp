/*
 * Turns raw module messages into updates of a shared SiriusInfo record and one SiriusEvent per
 * message. dispatch_waiting peeks at a message on the link and hands it to dispatch_message, which
 * checks opcode and length against a table built from kAccepted, then walks the parameters with a
 * bounds-checked Reader. Record contents are written after the reader has been tested, so a
 * message that runs past its end leaves the record as it was. State carries over between messages:
 * a channel list sent in parts grows through list_length, which clear_info has to set before the
 * first dispatch.
 */
#include "drivers/linux_hx700/sirius_messages.h"

#include "lib/base/byte_order.h"
#include "os/log.h"

#include <string.h>

namespace sirius {

namespace {

// The three counts size the lookup table and bound index_of. An opcode added to kAccepted beyond
// its range needs the count raised too, or the Table constructor passes over it silently.
constexpr size_t kResponses = 47; // 0x2000 .. 0x202E
constexpr size_t kQueries = 75; // 0x6000 .. 0x604A
constexpr size_t kIndications = 9; // 0x8000 .. 0x8008
// Two bytes of opcode and two of status; indications have no status and may be shorter.
constexpr size_t kMinResponse = 4;

struct Entry {
    uint16_t opcode;
    uint8_t length;
};

// The opcodes handled, with the largest length the module sends.
const Entry kAccepted[] = {
    { 0x2000, 4 }, { 0x2001, 4 }, { 0x2002, 4 }, { 0x2003, 4 }, { 0x2004, 4 }, { 0x2006, 4 }, { 0x2008, 4 },
    { 0x2009, 4 }, { 0x200A, 190 }, { 0x200B, 190 }, { 0x200C, 4 }, { 0x200D, 4 }, { 0x200E, 4 }, { 0x200F, 4 },
    { 0x2010, 4 }, { 0x2011, 4 }, { 0x2012, 4 }, { 0x2013, 4 }, { 0x2014, 4 }, { 0x2015, 4 }, { 0x2016, 5 },
    { 0x2017, 4 }, { 0x2018, 4 }, { 0x2019, 4 }, { 0x201A, 200 }, { 0x201B, 4 }, { 0x201C, 4 }, { 0x201D, 4 },
    { 0x201E, 4 }, { 0x2020, 4 }, { 0x2021, 135 }, { 0x2022, 4 }, { 0x2023, 4 }, { 0x2024, 4 }, { 0x2026, 4 },
    { 0x202D, 4 }, { 0x202E, 13 }, { 0x6000, 5 }, { 0x6001, 6 }, { 0x6002, 5 }, { 0x6003, 5 }, { 0x6004, 7 },
    { 0x6006, 6 }, { 0x6007, 5 }, { 0x6008, 190 }, { 0x6009, 190 }, { 0x600A, 5 }, { 0x600B, 229 }, { 0x600C, 6 },
    { 0x600D, 190 }, { 0x600E, 25 }, { 0x600F, 66 }, { 0x6010, 32 }, { 0x6011, 17 }, { 0x6012, 7 }, { 0x6013, 15 },
    { 0x6014, 9 }, { 0x6015, 8 }, { 0x6016, 7 }, { 0x6017, 10 }, { 0x6018, 7 }, { 0x6019, 20 }, { 0x601A, 5 },
    { 0x601B, 14 }, { 0x601C, 12 }, { 0x601E, 5 }, { 0x601F, 103 }, { 0x6020, 8 }, { 0x6021, 19 }, { 0x6022, 9 },
    { 0x6023, 6 }, { 0x6024, 12 }, { 0x6025, 8 }, { 0x6026, 7 }, { 0x6027, 6 }, { 0x6028, 5 }, { 0x6029, 5 },
    { 0x602A, 6 }, { 0x602B, 5 }, { 0x602C, 200 }, { 0x602D, 9 }, { 0x602E, 29 }, { 0x602F, 7 }, { 0x6030, 5 },
    { 0x6032, 37 }, { 0x6033, 6 }, { 0x6034, 36 }, { 0x6035, 134 }, { 0x6036, 41 }, { 0x6037, 36 }, { 0x6038, 36 },
    { 0x603A, 6 }, { 0x603B, 5 }, { 0x603C, 12 }, { 0x603D, 12 }, { 0x603E, 7 }, { 0x6049, 13 }, { 0x604A, 10 },
    { 0x8000, 3 }, { 0x8001, 188 }, { 0x8002, 23 }, { 0x8003, 13 }, { 0x8004, 5 }, { 0x8005, 5 }, { 0x8006, 7 },
};

// Largest lengths in one flat array. Slots without an entry in kAccepted, such as those of 0x2005
// and 0x8007, stay 0, and is_valid reads 0 as not handled.
struct Table {
    uint8_t length[kResponses + kQueries + kIndications] = {};
    Table()
    {
        for (const Entry& e : kAccepted) {
            int i = index_of(e.opcode);
            if (i >= 0)
                length[i] = e.length;
        }
    }
    // The top three bits choose the block, the low thirteen the place in it: 0x200A gives 10,
    // 0x6008 gives 47 + 8 = 55, 0x8001 gives 47 + 75 + 1 = 123. Filling and lookup both go through
    // here, so they agree on the layout.
    static int index_of(uint16_t opcode)
    {
        const unsigned n = opcode & 0x1FFF;
        switch (opcode & 0xE000) {
        case 0x2000:
            return n < kResponses ? static_cast<int>(n) : -1;
        case 0x6000:
            return n < kQueries ? static_cast<int>(kResponses + n) : -1;
        case 0x8000:
            return n < kIndications ? static_cast<int>(kResponses + kQueries + n) : -1;
        default:
            return -1;
        }
    }
};

const Table& table()
{
    // Built on the first call; the language makes this initialisation happen once even with
    // several threads.
    static const Table t;
    return t;
}

// Reads a message front to back; any read past its end marks it bad and
// yields zeros.
class Reader {
public:
    Reader(const uint8_t* p, size_t n)
        : _p(p)
        , _n(n)
        , _at(0)
        , _bad(false)
    {
    }
    // The flag is not cleared once set, so a caller can make a whole run of reads and test it once
    // at the end.
    bool bad() const { return _bad; }
    uint8_t byte()
    {
        if (_at >= _n) {
            _bad = true;
            return 0;
        }
        return _p[_at++];
    }
    uint16_t u16()
    {
        // A braced list evaluates left to right, so the two reads happen in message order.
        uint8_t b[2] = { byte(), byte() };
        return get_be16(b);
    }
    // A length byte and its text, cut to size characters into out
    // (terminated); the whole declared text is consumed.
    void text(char* out, size_t size)
    {
        const size_t n = byte();
        // _at does not pass _n, so the subtraction cannot wrap. A text declared as 12 bytes with
        // 10 left is refused whole, not shortened.
        if (_bad || n > _n - _at) {
            _bad = true;
            if (out)
                out[0] = 0;
            return;
        }
        // A null out skips the text but still moves past it. Otherwise out needs size + 1 bytes,
        // since the terminator may land at out[size].
        if (out) {
            const size_t kept = n < size ? n : size;
            memcpy(out, _p + _at, kept);
            out[kept] = 0;
        }
        _at += n;
    }

private:
    const uint8_t* _p;
    size_t _n;
    size_t _at;
    bool _bad;
};

// Takes the limit from the array itself, less one byte for the terminator: a char[21] keeps 20
// characters.
template <size_t N> void text_into(Reader& r, char (&out)[N])
{
    r.text(out, N - 1);
}

// The array sizes must equal those of the label fields in SiriusInfo, because dispatch_message
// copies by the size of the destination.
struct Labels {
    char label1[kLabelSize + 1];
    char label2[kLabelSize + 1];
    char label6[kLabelSize + 1];
};

// count (1-7, else no labels) labels of a type byte and a text.
void read_labels(Reader& r, Labels* labels)
{
    memset(labels, 0, sizeof *labels);
    const uint8_t count = r.byte();
    // A count outside the range is not an error: the labels stay empty, the remaining bytes stay
    // unread and the reader is not marked bad.
    if (count < 1 || count > 7)
        return;
    for (uint8_t i = 0; i < count && !r.bad(); ++i) {
        const uint8_t type = r.byte();
        // Other types get a null target, so their text is consumed and dropped and the next label
        // starts at the right byte. If a type comes twice, the later text wins.
        char* out = type == 1 ? labels->label1 : type == 2 ? labels->label2 : type == 6 ? labels->label6 : nullptr;
        r.text(out, kLabelSize);
    }
}

// Decoded form shared by 0x200A, 0x200B, 0x6008 and 0x6009. Of the leading bytes, dispatch_message
// uses b[0], b[1] and b[3].
struct ChannelRecord {
    uint8_t b[5];
    char short_name[kShortNameSize + 1];
    char name[kChannelNameSize + 1];
    char short_category[kShortNameSize + 1];
    char category[kCategoryNameSize + 1];
    Labels labels;
};

void read_channel_record(Reader& r, ChannelRecord* c)
{
    memset(c, 0, sizeof *c);
    // The reads must keep this order, which is that of the message. Nothing is checked in between,
    // so the caller has to test r.bad() before using the record.
    for (uint8_t& b : c->b)
        b = r.byte();
    text_into(r, c->short_name);
    text_into(r, c->name);
    text_into(r, c->short_category);
    text_into(r, c->category);
    read_labels(r, &c->labels);
}

// size leaves out the terminator, so out needs size + 1 bytes; a longer text is cut.
void copy_text(char* out, size_t size, const char* in)
{
    size_t n = strlen(in);
    if (n > size)
        n = size;
    memcpy(out, in, n);
    out[n] = 0;
}

// n must be at most 3, the size of SiriusEvent::arg.
void arg(SiriusEvent* e, const uint8_t* bytes, uint8_t n)
{
    memcpy(e->arg, bytes, n);
    e->arg_length = n;
}

} // namespace

void clear_info(SiriusInfo* info)
{
    memset(info, 0, sizeof *info);
    // Has to follow the memset: a length of 0 would mean an empty list, not a missing one.
    info->list_length = kNoList;
}

size_t max_length(uint16_t opcode)
{
    const int i = Table::index_of(opcode);
    return i < 0 ? 0 : table().length[i];
}

bool is_valid(uint16_t opcode, size_t length)
{
    const size_t largest = max_length(opcode);
    if (largest == 0 || length < 2 || length > largest)
        return false;
    // A bare two-byte 0x8000 passes here and fails later in the reader, so it ends as malformed,
    // not invalid.
    if ((opcode & 0xE000) != 0x8000 && length < kMinResponse)
        return false;
    return true;
}

// The status is read ahead of the switch but reaches info only at the end. A break in a case leads
// to the shared reader check there, which is why the cases simply leave when the reader is bad.
Dispatch dispatch_message(SiriusInfo* info, const uint8_t* message, size_t length, SiriusEvent* event)
{
    memset(event, 0, sizeof *event);
    if (length < 2)
        return Dispatch::invalid;
    const uint16_t opcode = get_be16(message);
    if (!is_valid(opcode, length))
        return Dispatch::invalid;
    Reader r(message + 2, length - 2);
    const bool response = (opcode & 0xE000) != 0x8000;
    uint16_t status = 0;
    if (response) {
        status = r.u16();
        event->response = true;
        event->status = status;
    }

    // Each case decodes in full and checks the reader before it changes info.
    switch (opcode) {
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2006:
    case 0x2008:
    case 0x200D:
    case 0x200E:
    case 0x2024: {
        // These responses are four bytes long, so the status is all they hold, and the event is
        // raised for a failure status too. A further opcode needs both a case label and a row
        // here, or its event code stays 0.
        static const struct {
            uint16_t op;
            uint32_t code;
        } kStatusEvents[] = {
            { 0x2002, EVENT_GAIN },
            { 0x2003, EVENT_0x2003 },
            { 0x2004, EVENT_TUNE_ATTRIBUTES },
            { 0x2006, EVENT_CHANNEL_ATTRIBUTE_SET },
            { 0x2008, EVENT_POWER_MODE },
            { 0x200D, EVENT_FEATURE },
            { 0x200E, EVENT_STATUS_MASK },
            { 0x2024, EVENT_CATEGORY_MODE },
        };
        for (const auto& s : kStatusEvents) {
            if (s.op == opcode)
                event->code = s.code;
        }
        break;
    }
    case 0x200A:
    case 0x200B: {
        // The answer to a selection and to a category selection: the channel
        // now tuned.
        ChannelRecord c;
        memset(&c, 0, sizeof c);
        if (status == 0) {
            read_channel_record(r, &c);
            if (r.bad())
                break;
            info->channel = c.b[0];
            info->channel_second = c.b[1];
            // The short name stands in when the long one is empty; the category works the same
            // way.
            copy_text(info->channel_name, kChannelNameSize, c.name[0] ? c.name : c.short_name);
            copy_text(info->category_name, kCategoryNameSize, c.category[0] ? c.category : c.short_category);
            memcpy(info->label1, c.labels.label1, sizeof info->label1);
            memcpy(info->label2, c.labels.label2, sizeof info->label2);
            memcpy(info->label6, c.labels.label6, sizeof info->label6);
        }
        // Raised on failure as well, then without an argument, so the receiver has to look at
        // event->status.
        event->code = opcode == 0x200B ? EVENT_CATEGORY_SELECTED : EVENT_CHANNEL_SELECTED;
        if (status == 0) {
            const uint8_t a[3] = { c.b[0], c.b[1], c.b[3] }; // channel, service, flags
            arg(event, a, 3);
        }
        break;
    }
    case 0x6008:
    case 0x6009: {
        ChannelRecord c;
        // The argument below is built from this even when the status reports a failure; it is then
        // three zero bytes.
        memset(&c, 0, sizeof c);
        if (status == 0) {
            read_channel_record(r, &c);
            if (r.bad())
                break;
        }
        if (opcode == 0x6009)
            break; // decoded only
        if (status == 0) {
            info->browse_channel = c.b[0];
            info->browse_second = c.b[1];
            memcpy(info->browse_name, c.name, sizeof info->browse_name);
            memcpy(info->browse_short_name, c.short_name, sizeof info->browse_short_name);
            memcpy(info->browse_category, c.category, sizeof info->browse_category);
            memcpy(info->browse_short_category, c.short_category, sizeof info->browse_short_category);
            memcpy(info->browse_label1, c.labels.label1, sizeof info->browse_label1);
            memcpy(info->browse_label2, c.labels.label2, sizeof info->browse_label2);
            memcpy(info->browse_label6, c.labels.label6, sizeof info->browse_label6);
            // Bits 2 and 3 of the fourth byte: 0x08 gives browse_flag2 = 0 and browse_flag3 = 1.
            info->browse_flag2 = (c.b[3] >> 2) & 1;
            info->browse_flag3 = (c.b[3] >> 3) & 1;
        }
        event->code = EVENT_BROWSE;
        const uint8_t a[3] = { c.b[0], c.b[1], c.b[3] };
        arg(event, a, 3);
        break;
    }
    case 0x6006:
    case 0x600C: {
        const uint8_t a[2] = { r.byte(), r.byte() };
        if (r.bad())
            break;
        // Only the second byte is kept in the record; the first reaches the receiver through the
        // event argument.
        if (opcode == 0x6006)
            info->channel_attribute = a[1];
        else
            info->service_channel = a[1];
        event->code = opcode == 0x6006 ? EVENT_CHANNEL_ATTRIBUTES : EVENT_SERVICE_CHANNEL;
        arg(event, a, 2);
        break;
    }
    case 0x600B: {
        uint8_t count = r.byte();
        // The longest accepted message, 229 bytes, has 224 left after opcode, status and count,
        // which is also this limit.
        if (count > kListSize - 1)
            count = kListSize - 1;
        uint8_t channels[kListSize];
        for (unsigned i = 0; i < count; ++i)
            channels[i] = r.byte();
        if (r.bad())
            break;
        if (status == 0) {
            // A first part replaces the list; a following part goes on from
            // the first part's last entry, which it repeats.
            const size_t from = (info->list_length == kNoList || info->list_length == 0) ? 0 : info->list_length - 1;
            // With 224 entries held, a part of 2 starts at 223 and ends at 225, which fits; a part
            // of 3 would reach 226 and leaves the list unchanged. The event is raised in both
            // cases.
            if (from + count > kListSize) {
                os::log("SiriusDriver: channel list of %u entries turned down", static_cast<unsigned>(from + count));
            } else {
                memcpy(info->list + from, channels, count);
                info->list_length = static_cast<uint32_t>(from + count);
            }
        }
        event->code = EVENT_CHANNEL_LIST;
        break;
    }
    case 0x600D:
    case 0x8001: {
        const uint8_t channel = r.byte();
        Labels labels;
        read_labels(r, &labels);
        if (r.bad())
            break;
        if (opcode == 0x600D)
            break; // decoded only
        // An indication carries no status, and the update at the end is for responses only, so it
        // is set here.
        info->status = 0;
        info->channel = channel;
        // read_labels empties its result first, so a label absent from this message is cleared in
        // the record.
        memcpy(info->label1, labels.label1, sizeof info->label1);
        memcpy(info->label2, labels.label2, sizeof info->label2);
        memcpy(info->label6, labels.label6, sizeof info->label6);
        event->code = EVENT_LABELS;
        break;
    }
    case 0x600F: {
        const uint8_t number = r.byte();
        char first[kCategoryNameSize + 1];
        char second[kCategoryNameSize + 1];
        text_into(r, first);
        text_into(r, second);
        const uint8_t count = r.byte();
        // Room for the largest value a count byte can hold, so the loop cannot overrun before the
        // reader is tested.
        uint8_t channels[255];
        for (unsigned i = 0; i < count; ++i)
            channels[i] = r.byte();
        if (r.bad())
            break;
        if (status == 0) {
            const size_t n2 = strlen(second);
            info->category_number = number;
            // The second text is used at 1 to 12 characters; an empty one or one of 14 falls back
            // to the first.
            copy_text(info->category, kCategoryNameSize, n2 >= 1 && n2 <= 12 ? second : first);
            const size_t kept = count < kListSize ? count : kListSize;
            // Replaces the list that 0x600B also fills. A later 0x600B part continues from this
            // one unless list_length is put back to kNoList or 0.
            memcpy(info->list, channels, kept);
            info->list_length = static_cast<uint32_t>(kept);
        }
        event->code = EVENT_CATEGORY_INFO;
        break;
    }
    case 0x6016:
    case 0x8004:
    case 0x6018:
    case 0x8005: {
        // The braced list keeps the reads in message order. The values travel in the event alone;
        // the record does not store them.
        const uint8_t a[3] = { r.byte(), r.byte(), r.byte() };
        if (r.bad())
            break;
        const bool item = opcode == 0x6016 || opcode == 0x8004;
        if (response)
            event->code = item ? EVENT_ITEM : EVENT_SIGNAL;
        else
            event->code = item ? EVENT_ITEM_INDICATION : EVENT_SIGNAL_INDICATION;
        arg(event, a, 3);
        break;
    }
    case 0x603C: {
        // The module sends the mask highest byte first.
        uint8_t mask[8] = {};
        // The first byte received lands in mask[7] and the last in mask[0].
        for (int i = 7; i >= 0; --i)
            mask[i] = r.byte();
        if (r.bad())
            break;
        memcpy(info->category_mask, mask, sizeof mask);
        event->code = EVENT_CATEGORY_MASK;
        break;
    }
    case 0x8000: {
        const uint8_t a = r.byte();
        if (r.bad())
            break;
        event->code = EVENT_START;
        arg(event, &a, 1);
        break;
    }
    default:
        break; // decoded only
    }

    // The event may be partly filled by now; clearing it makes the caller see code 0 and no
    // response.
    if (r.bad()) {
        os::log("SiriusDriver: message 0x%04X of %u bytes runs past its end, dropped", opcode,
            static_cast<unsigned>(length));
        memset(event, 0, sizeof *event);
        return Dispatch::malformed;
    }
    if (response)
        info->status = status;
    return Dispatch::handled;
}

size_t dispatch_waiting(SiriusLink* link, SiriusInfo* info, SiriusEvent* events, size_t max)
{
    size_t taken = 0;
    uint8_t module = 0;
    uint8_t length = 0;
    // length is a uint8_t, so 255 bytes hold the longest message it can describe.
    uint8_t data[255];
    while (taken < max && link->peek(&module, &length, data)) {
        const Dispatch d = dispatch_message(info, data, length, &events[taken]);
        // The slot events[taken] has been zeroed but is not counted; events from earlier messages
        // in this pass stay valid.
        if (d == Dispatch::invalid) {
            os::log("SiriusDriver: message 0x%04X of %u bytes not handled, receive side emptied",
                length >= 2 ? get_be16(data) : 0, static_cast<unsigned>(length));
            link->clear_receive();
            break;
        }
        // Reached for malformed messages too: they are removed and counted, with an event code of
        // 0.
        link->pop();
        ++taken;
    }
    return taken;
}

} // namespace sirius

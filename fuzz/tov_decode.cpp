// Feeds arbitrary packets to the protocol decoder, as a client meets them on
// the bus, and to tovctl's descriptions of them. A packet the decoder takes
// must have every text and setting inside it, and encoding the decoded
// fields again must give back the packet's own bytes.
#include "lib/transport/tov_messages.h"
#include "tools/tovctl/tovctl_text.h"

#include <cstdint>
#include <stdlib.h>
#include <string.h>
#include <vector>

using namespace tov;

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

bool inside(const uint8_t* packet, uint32_t length, const Field& f)
{
    return f.bytes >= packet && f.bytes + f.size <= packet + length;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exactly the packet's bytes, so that any read past it is caught.
    std::vector<uint8_t> packet(data, data + size);
    const uint32_t length = static_cast<uint32_t>(size);
    const uint8_t* p = packet.empty() ? nullptr : packet.data();

    Message m;
    const DecodeResult r = decode(p, length, m);
    tovctl::describe(p, length, true);
    tovctl::describe_json(p, length, true);
    if (r != DecodeResult::Ok)
        return 0;

    check(m.info && m.info->id == m.id && length >= m.info->min_length());
    // Receivers tolerate bytes after a text or setting; exact rules are exact.
    if (m.info->rule == LengthRule::Exact || m.info->rule == LengthRule::OptionalU8)
        check(length <= m.info->max_length());
    for (unsigned int i = 0; i < m.field_count; ++i) {
        const Field& f = m.fields[i];
        switch (m.info->fields[i].type) {
        case FieldType::CountedText:
        case FieldType::TerminatedText:
            if (!f.bytes)
                break;
            // The text and its zero byte lie inside the packet.
            check(inside(p, length, f) && f.bytes + f.size < p + length && f.bytes[f.size] == 0);
            break;
        case FieldType::SettingValue:
            check(inside(p, length, f));
            break;
        default:
            break;
        }
    }
    if (m.info->rule == LengthRule::Any)
        return 0;
    std::vector<uint8_t> again(length);
    const uint32_t n = encode(m.id, m.fields, m.field_count, again.data(), length);
    check(n > 0 && n <= length && memcmp(again.data(), p, n) == 0);
    return 0;
}

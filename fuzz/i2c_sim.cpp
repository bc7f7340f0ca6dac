// Feeds arbitrary requests to the simulated audio processor: the input is a
// sequence of records, each a kind byte and a length byte followed by that
// many bytes (cut at the end of the input). Kind 0 is a write transaction at
// the chip's address, 1 a write at the address of the record's first byte,
// 2 a control line, 3 an address selection. Every register must stay a byte
// or never written, every write must be logged once with its bytes, and the
// state text must name every write.
#include "sim/i2c_sim/i2c_bus.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    i2c_sim_bus bus("i2c-0");
    size_t expected_writes = 0;
    size_t pos = 0;
    unsigned address = i2c_sim_bus::kNoAddress;
    while (pos + 2 <= size) {
        const uint8_t kind = data[pos] % 4;
        size_t length = data[pos + 1];
        pos += 2;
        if (length > size - pos)
            length = size - pos;
        const uint8_t* body = data + pos;
        pos += length;
        switch (kind) {
        case 0:
        case 1: {
            unsigned to = kind == 0 ? i2c_sim_bus::kChipAddress : (length ? body[0] : 0);
            int result = bus.write(to, body, length);
            if (result != static_cast<int>(length) && result >= 0)
                abort();
            ++expected_writes;
            const i2c_sim_bus::write_record& last = bus.writes().back();
            if (last.data.size() != length || (length && memcmp(last.data.data(), body, length) != 0)
                || last.ok != (result >= 0) || last.addr != to)
                abort();
            break;
        }
        case 2: {
            std::string line(reinterpret_cast<const char*>(body), length);
            std::string answer = bus.command(line);
            if (answer.compare(0, 2, "ok") != 0 && answer.compare(0, 5, "error") != 0)
                abort();
            if (answer.find('\n') != std::string::npos)
                abort();
            if (bus.writes().empty())
                expected_writes = 0; // a reset
            break;
        }
        default: {
            uint32_t wanted = 0;
            for (size_t i = 0; i < length && i < 4; ++i)
                wanted = wanted << 8 | body[i];
            int result = bus.set_address(wanted, &address);
            if (result == 0 && address != wanted)
                abort();
            break;
        }
        }
        if (bus.writes().size() != expected_writes)
            abort();
        for (int r = 0; r < i2c_sim_bus::kRegisterCount; ++r)
            if (bus.reg(r) < -1 || bus.reg(r) > 255)
                abort();
    }
    std::string json = bus.json();
    size_t count = 0;
    for (size_t at = json.find("\"addr\""); at != std::string::npos; at = json.find("\"addr\"", at + 1))
        ++count;
    if (count != bus.writes().size())
        abort();
    return 0;
}

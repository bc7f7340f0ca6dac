/*
 * Simulates an I2C bus with one register chip on it, and can be told to fail. Callers open() it,
 * pick an address and write(); successful writes to the chip's address change _registers, and
 * failed ones are recorded too. command() sets up failures and reads the state back as text, while
 * json() gives the registers and the whole write history.
 */
#include "sim/i2c_sim/i2c_bus.h"

#include <errno.h>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <utility>

namespace {

constexpr uint8_t REGISTER_MASK = 0x1F;
constexpr uint8_t AUTO_INCREMENT = 0x20;
constexpr uint32_t LAST_7BIT_ADDRESS = 0x7F;

std::string hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

} // namespace

i2c_sim_bus::i2c_sim_bus(std::string name)
    : _name(std::move(name))
{
    reset();
}

// -1 marks a register never written, which keeps it apart from one holding 0. Failures that were
// set up stay; clear_failures() is the counterpart that leaves registers and history alone.
void i2c_sim_bus::reset()
{
    for (int& r : _registers)
        r = -1;
    _writes.clear();
}

void i2c_sim_bus::clear_failures()
{
    _failOpen = false;
    _failAddress = false;
    _failWrites = 0;
}

int i2c_sim_bus::open()
{
    return _failOpen ? -ENODEV : 0;
}

// On an error *current keeps its old value. An address in range without a chip is accepted here
// and fails later, in write(), with -ENXIO.
int i2c_sim_bus::set_address(uint32_t address, unsigned* current)
{
    if (address > LAST_7BIT_ADDRESS)
        return -EINVAL;
    if (_failAddress)
        return -EBUSY;
    *current = address;
    return 0;
}

int i2c_sim_bus::write(unsigned address, const uint8_t* data, size_t length)
{
    write_record record { address, std::vector<uint8_t>(data, data + length), false };
    int result;
    // A requested failure comes before the address check, so a write to a wrong address uses one
    // up as well.
    if (_failWrites > 0) {
        --_failWrites;
        result = -EIO;
    } else if (address != kChipAddress) {
        result = -ENXIO;
    } else {
        result = static_cast<int>(length);
        if (length > 0) {
            // The first byte selects the register and the rest are values. 22 10 20 (hex) puts 10
            // in register 2 and 20 in register 3; 02 10 20 writes register 2 twice and leaves 20.
            // Values past the last register are discarded, yet the full length is still returned.
            int reg = data[0] & REGISTER_MASK;
            bool increment = (data[0] & AUTO_INCREMENT) != 0;
            for (size_t i = 1; i < length; ++i) {
                if (reg < kRegisterCount)
                    _registers[reg] = data[i];
                if (increment)
                    ++reg;
            }
        }
    }
    record.ok = result >= 0;
    _writes.push_back(std::move(record));
    return result;
}

std::string i2c_sim_bus::command(const std::string& line)
{
    // The answer is one line: control characters of the command are not echoed.
    std::string shown = line;
    // The cast keeps bytes from 0x80 up from counting as negative, and so as control characters,
    // where char is signed.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';

    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    const size_t fields = words.size();
    const std::string cmd = fields ? words[0] : "";
    unsigned long count = 0;
    // strtoul() accepts a minus sign and reports overflow only through errno, hence the cleared
    // errno and the separate checks. The number replaces the pending count, so "fail-writes 0"
    // cancels it.
    if (fields == 2) {
        char* end = nullptr;
        errno = 0;
        count = strtoul(words[1].c_str(), &end, 10);
        if (errno || *end || words[1][0] == '-' || count > 1000000)
            return "error unknown command: " + shown;
    }
    if (fields == 1 && cmd == "fail-open") {
        _failOpen = true;
        return "ok";
    }
    if (fields == 1 && cmd == "fail-address") {
        _failAddress = true;
        return "ok";
    }
    if (fields == 2 && cmd == "fail-writes") {
        _failWrites = static_cast<unsigned>(count);
        return "ok";
    }
    if (fields == 1 && cmd == "clear") {
        clear_failures();
        return "ok";
    }
    if (fields == 1 && cmd == "reset") {
        reset();
        return "ok";
    }
    // Registers are listed in order, so a chip with just register 1 set to 10 answers "ok -- 0A
    // --" and so on.
    if (fields == 1 && cmd == "registers") {
        std::string out = "ok";
        char buf[16];
        for (int r : _registers) {
            if (r < 0)
                out += " --";
            else {
                snprintf(buf, sizeof buf, " %02X", r);
                out += buf;
            }
        }
        return out;
    }
    if (fields == 1 && cmd == "writes")
        return "ok " + std::to_string(_writes.size());
    return "error unknown command: " + shown;
}

// Numbers are decimal and data is hex: a write of 22 10 to address 0x10 shows addr 16 and data
// "2210". A register never written is null.
std::string i2c_sim_bus::json() const
{
    std::string out = "{\"registers\": [";
    for (int i = 0; i < kRegisterCount; ++i) {
        if (i)
            out += ", ";
        out += _registers[i] < 0 ? "null" : std::to_string(_registers[i]);
    }
    out += "], \"writes\": [";
    for (size_t i = 0; i < _writes.size(); ++i) {
        const write_record& w = _writes[i];
        if (i)
            out += ", ";
        out += "{\"addr\": " + std::to_string(w.addr) + ", \"data\": \"" + hex(w.data)
            + "\", \"ok\": " + (w.ok ? "true" : "false") + "}";
    }
    out += "]}";
    return out;
}

/*
 * Converts between can_frame and lines of log text, in both directions. parse_line splits a line
 * into words, takes off the optional time and interface, and leaves the last word to parse_frame;
 * format_line puts a time and interface before the output of format_frame. The number of
 * identifier digits carries the frame type both ways, so leading zeros matter.
 */
#include "lib/can/candump.h"

#include <sstream>
#include <stdio.h>
#include <string.h>
#include <vector>

namespace candump {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool parse_hex(const std::string& text, canid_t& value)
{
    // Eight digits fill the 32 bits of canid_t, so the shifts below never push a digit out.
    if (text.empty() || text.size() > 8)
        return false;
    value = 0;
    for (char c : text) {
        int v = hex_value(c);
        if (v < 0)
            return false;
        value = value << 4 | static_cast<canid_t>(v);
    }
    return true;
}

bool parse_frame(const std::string& text, can_frame& frame)
{
    size_t hash = text.find('#');
    if (hash == std::string::npos)
        return false;
    std::string id = text.substr(0, hash);
    std::string data = text.substr(hash + 1);
    // Besides clearing unused data bytes, this sets can_dlc to 0, which the data loop uses as its
    // write index.
    memset(&frame, 0, sizeof frame);
    canid_t value;
    if (!parse_hex(id, value))
        return false;
    if (id.size() == 8) {
        // Eight digits can reach the flag bits above the 29-bit identifier. An error frame is
        // refused; the other two flags are masked off and CAN_EFF_FLAG is set from the digit
        // count.
        if (value & CAN_ERR_FLAG)
            return false;
        frame.can_id = (value & CAN_EFF_MASK) | CAN_EFF_FLAG;
    } else if (id.size() == 3) {
        // Three digits go up to FFF but standard identifiers end at 7FF, so "800#" is refused.
        if (value > CAN_SFF_MASK)
            return false;
        frame.can_id = value;
    } else {
        return false;
    }
    if (!data.empty() && (data[0] == 'R' || data[0] == 'r')) {
        frame.can_id |= CAN_RTR_FLAG;
        // One digit after R is the requested length: "123#R4" gives can_dlc 4, "123#R" leaves it
        // 0.
        if (data.size() == 2 && data[1] >= '0' && data[1] <= '8')
            frame.can_dlc = static_cast<__u8>(data[1] - '0');
        else if (data.size() != 1)
            return false;
        return true;
    }
    size_t i = 0;
    while (i < data.size()) {
        if (data[i] == '.') {
            ++i;
            continue;
        }
        // Refuses a lone last digit and a ninth byte. Dots are skipped only between whole bytes,
        // so "1.2" fails at hex_value.
        if (i + 1 >= data.size() || frame.can_dlc >= 8)
            return false;
        int hi = hex_value(data[i]);
        int lo = hex_value(data[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        frame.data[frame.can_dlc++] = static_cast<__u8>(hi << 4 | lo);
        i += 2;
    }
    return true;
}

} // namespace

std::string format_frame(const can_frame& frame)
{
    char text[40];
    int n;
    if (frame.can_id & CAN_EFF_FLAG)
        n = snprintf(text, sizeof text, "%08X#", frame.can_id & CAN_EFF_MASK);
    else
        n = snprintf(text, sizeof text, "%03X#", frame.can_id & CAN_SFF_MASK);
    std::string out(text, static_cast<size_t>(n));
    if (frame.can_id & CAN_RTR_FLAG) {
        out += 'R';
        if (frame.can_dlc > 0 && frame.can_dlc <= 8)
            out += static_cast<char>('0' + frame.can_dlc);
        return out;
    }
    // Keeps the loop inside the 8 data bytes whatever can_dlc says.
    int len = frame.can_dlc > 8 ? 8 : frame.can_dlc;
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < len; ++i) {
        out += digits[frame.data[i] >> 4];
        out += digits[frame.data[i] & 0xF];
    }
    return out;
}

std::string format_line(const can_frame& frame, long long seconds, long microseconds, const char* interface)
{
    char stamp[48];
    snprintf(stamp, sizeof stamp, "(%lld.%06ld) ", seconds, microseconds);
    // The interface as it is, however long: a fixed buffer would cut it.
    return stamp + std::string(interface) + " " + format_frame(frame);
}

bool parse_line(const std::string& line, Entry& out)
{
    std::istringstream words(line);
    std::vector<std::string> parts;
    std::string word;
    while (words >> word)
        parts.push_back(word);
    if (parts.empty() || parts.size() > 3)
        return false;
    // Drops results of an earlier line. A failure further down can leave out partly filled, so it
    // counts only when true is returned.
    out = Entry();
    size_t next = 0;
    if (parts[0].size() > 2 && parts[0].front() == '(' && parts[0].back() == ')') {
        std::string stamp = parts[0].substr(1, parts[0].size() - 2);
        size_t dot = stamp.find('.');
        // Exactly six decimals are needed because the fraction is read as a whole number of
        // microseconds: ".850870" becomes 850870.
        if (dot == std::string::npos || dot == 0 || stamp.size() - dot - 1 != 6)
            return false;
        for (size_t i = 0; i < stamp.size(); ++i) {
            if (i != dot && (stamp[i] < '0' || stamp[i] > '9'))
                return false;
        }
        // Any 18-digit number fits a long long, so stoll cannot throw out of range.
        if (dot > 18)
            return false;
        out.has_time = true;
        out.seconds = std::stoll(stamp.substr(0, dot));
        out.microseconds = std::stol(stamp.substr(dot + 1));
        next = 1;
    }
    // With two words left the first is the interface. Three words without a time match neither
    // this test nor the next and are refused.
    if (parts.size() - next == 2)
        out.interface = parts[next++];
    if (parts.size() - next != 1)
        return false;
    return parse_frame(parts[next], out.frame);
}

} // namespace candump

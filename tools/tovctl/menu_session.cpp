/*
 * Runs menu steps over the bus: a list of words becomes a request, and the server's answer is
 * printed as text. Step picks Goto for moves and List for reading items; both empty the queue,
 * Send a request and Wait for the reply. A background thread begun by Start runs Receive, which
 * filters packets by menu id and fills the queue under _lock. Start has to come before the first
 * Step, or the queue stays empty and requests end in "no answer". Steps share that one queue, so
 * run them one at a time.
 */
#include "tools/tovctl/menu_session.h"

#include "lib/transport/tov_messages.h"
#include "lib/transport/transport.h"
#include "tools/tovctl/tovctl_text.h"

#include <chrono>
#include <stdlib.h>
#include <thread>

namespace tovctl {

namespace {

constexpr uint8_t kEnter = 1;
constexpr uint8_t kSelect = 2;
constexpr uint8_t kBack = 3;
constexpr uint8_t kClose = 4;
constexpr uint8_t kLetter = 5;
constexpr uint8_t kReset = 6;

// The payload byte that holds the menu id, by server message.
int menu_id_offset(uint16_t id)
{
    // The leading 2 skips the message id, so in an item count the menu id is byte 6, after four
    // more bytes. The -1 makes Receive drop messages that are not listed here.
    switch (id) {
    case tov::SERVER_MENU:
        return 2 + 9;
    case tov::SERVER_MENU_ITEM_COUNT:
        return 2 + 4;
    case tov::SERVER_MENU_ITEM:
        return 2 + 6;
    default:
        return -1;
    }
}

bool number(const std::string& text, uint32_t max, uint32_t& value)
{
    char* end = nullptr;
    // strtoul would take "-1" and wrap it to a huge value, so a leading minus sign is refused
    // first.
    if (text.empty() || text[0] == '-')
        return false;
    unsigned long v = strtoul(text.c_str(), &end, 10);
    // "12x" stops at the x and fails here; value is written only on success.
    if (*end != '\0' || v > max)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

const char* kind_name(uint8_t kind)
{
    switch (kind) {
    case 1:
        return "top level";
    case 2:
        return "lower level";
    case 4:
        return "closed";
    case 5:
        return "quick search";
    case 6:
        return "quick search result";
    case 7:
        return "quick search done";
    case 8:
        return "refused";
    default:
        return "";
    }
}

} // namespace

MenuSession::MenuSession(
    Transport* bus, uint8_t menu_id, uint8_t language, unsigned int timeout_ms, FILE* out)
    : _bus(bus)
    , _menu_id(menu_id)
    , _language(language)
    , _timeout_ms(timeout_ms)
    , _out(out)
{
}

MenuSession::~MenuSession() = default;

void MenuSession::Start()
{
    // The detached thread goes on using this object and _bus and has no way to stop, so both must
    // live until the process ends.
    std::thread([this] { Receive(); }).detach();
}

void MenuSession::Receive()
{
    std::vector<uint8_t> buffer(_bus->GetMaxPacketSize());
    for (;;) {
        uint32_t n = _bus->ReceivePacket(buffer.data(), static_cast<uint32_t>(buffer.size()), 1000);
        // Fewer than 2 bytes cannot hold a message id, and a count above the buffer's size cannot
        // be a length of data in it. Both are skipped and the loop receives again.
        if (n < 2 || n > buffer.size())
            continue;
        int offset = menu_id_offset(tov::get_u16(buffer.data()));
        // The length test comes before the read of buffer[offset]: an item count cut to 6 bytes
        // stops here, as its menu id would be byte 6.
        if (offset < 0 || static_cast<uint32_t>(offset) >= n || buffer[offset] != _menu_id)
            continue;
        std::lock_guard<std::mutex> lock(_lock);
        _queue.emplace_back(buffer.begin(), buffer.begin() + n);
        _arrived.notify_all();
    }
}

// Takes packets in arrival order and throws away those whose id is not asked for, so they cannot
// answer a later Wait. On false, packet may hold the last one thrown away.
bool MenuSession::Wait(std::initializer_list<uint16_t> ids, std::vector<uint8_t>& packet)
{
    std::unique_lock<std::mutex> lock(_lock);
    // Fixed once, so a stream of unwanted packets does not restart the time-out.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(_timeout_ms);
    for (;;) {
        while (!_queue.empty()) {
            packet = std::move(_queue.front());
            _queue.pop_front();
            for (uint16_t id : ids) {
                if (tov::get_u16(packet.data()) == id)
                    return true;
            }
        }
        // wait_until frees _lock while it sleeps, which lets Receive add packets. A packet that
        // lands just as time runs out still gets a pass, because the queue is checked too.
        if (_arrived.wait_until(lock, deadline) == std::cv_status::timeout && _queue.empty())
            return false;
    }
}

bool MenuSession::Send(const std::vector<uint8_t>& packet)
{
    std::vector<uint8_t> copy = packet;
    uint32_t n = static_cast<uint32_t>(copy.size());
    // Success means the whole packet was taken. The send itself waits without limit; _timeout_ms
    // covers just the answers.
    if (_bus->SendPacket(copy.data(), n, TRANSPORT_WAIT_FOREVER) == n)
        return true;
    fprintf(_out, "the bus did not take the request\n");
    return false;
}

// False means the request was not sent. A missing answer is printed and still counts as a step
// that ran.
bool MenuSession::Goto(uint32_t index, uint8_t action, uint8_t argument)
{
    {
        // Answers to an earlier step that came late are not this step's.
        std::lock_guard<std::mutex> lock(_lock);
        _queue.clear();
    }
    uint8_t request[9];
    uint32_t n
        = tov::encode(tov::CLIENT_GOTO_MENU, { index, action, argument, _menu_id }, request, sizeof request);
    // Sent after the queue is emptied; the other way round, a quick answer could be cleared away
    // unread.
    if (!Send(std::vector<uint8_t>(request, request + n)))
        return false;
    std::vector<uint8_t> answer;
    if (!Wait({ tov::SERVER_MENU }, answer)) {
        fprintf(_out, "no answer\n");
        return true;
    }
    tov::Message m;
    if (tov::decode(answer.data(), static_cast<uint32_t>(answer.size()), m) == tov::DecodeResult::Ok)
        fprintf(_out, "menu index=%u kind=%u %s\n", m.u(0), m.u8(1), kind_name(m.u8(1)));
    return true;
}

bool MenuSession::List()
{
    {
        std::lock_guard<std::mutex> lock(_lock);
        _queue.clear();
    }
    uint8_t request[8];
    uint32_t n = tov::encode(tov::CLIENT_GET_MENU_ITEM_COUNT, { _menu_id }, request, sizeof request);
    if (!Send(std::vector<uint8_t>(request, request + n)))
        return false;
    std::vector<uint8_t> answer;
    tov::Message m;
    if (!Wait({ tov::SERVER_MENU_ITEM_COUNT, tov::SERVER_MENU }, answer)
        || tov::decode(answer.data(), static_cast<uint32_t>(answer.size()), m) != tov::DecodeResult::Ok) {
        fprintf(_out, "no answer\n");
        return true;
    }
    // A SERVER_MENU in place of the count ends the list: its kind is printed and no items are
    // requested.
    if (m.id == tov::SERVER_MENU) {
        fprintf(_out, "menu index=%u kind=%u %s\n", m.u(0), m.u8(1), kind_name(m.u8(1)));
        return true;
    }
    uint32_t count = m.u(0);
    fprintf(_out, "items %u\n", count);
    for (uint32_t i = 0; i < count; ++i) {
        n = tov::encode(tov::CLIENT_GET_MENU_ITEM, { i, _menu_id, _language }, request, sizeof request);
        if (!Send(std::vector<uint8_t>(request, request + n)))
            return false;
        if (!Wait({ tov::SERVER_MENU_ITEM, tov::SERVER_MENU }, answer)
            || tov::decode(answer.data(), static_cast<uint32_t>(answer.size()), m) != tov::DecodeResult::Ok) {
            fprintf(_out, "%u: no answer\n", i);
            // One missing item does not end the list. Three silent items with a 500 ms time-out
            // add about 1.5 seconds.
            continue;
        }
        if (m.id == tov::SERVER_MENU) {
            fprintf(_out, "%u: menu kind=%u %s\n", i, m.u8(1), kind_name(m.u8(1)));
            continue;
        }
        // Bit 0 set means enabled and bit 1 means on: flags 3 prints " (on)", 0 prints "
        // (disabled)", and 2 prints both.
        const uint8_t flags = m.u8(1);
        fprintf(_out, "%u: %s%s%s kind=%u\n", m.u(0), m.fields[4].str() ? m.fields[4].str() : "",
            flags & 1 ? "" : " (disabled)", flags & 2 ? " (on)" : "", m.u8(2));
    }
    return true;
}

// {"select 2", "list"} becomes the words select, 2, list and then the steps {select, 2} and
// {list}. Steps are appended, and those found before an error stay in the output.
bool MenuSession::SplitSteps(
    const std::vector<std::string>& args, std::vector<std::vector<std::string>>& steps, std::string& error)
{
    // An argument may hold a whole step ("select 2").
    std::vector<std::string> words;
    for (const std::string& a : args) {
        size_t i = 0;
        while (i < a.size()) {
            size_t end = a.find(' ', i);
            if (end == std::string::npos)
                end = a.size();
            // Two spaces in a row give end == i, an empty word, which is dropped.
            if (end > i)
                words.push_back(a.substr(i, end - i));
            i = end + 1;
        }
    }
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "select" || w == "letter") {
            if (i + 1 >= words.size()) {
                error = w + " needs a value";
                return false;
            }
            // The value is not checked yet: "select list" passes as one step here, and Step
            // refuses it because list is not a number.
            steps.push_back({ w, words[i + 1] });
            ++i;
        } else if (w == "enter" || w == "list" || w == "back" || w == "close" || w == "reset") {
            steps.push_back({ w });
        } else {
            error = "unknown menu step " + w;
            return false;
        }
    }
    return true;
}

// An empty step does nothing and counts as a success. A wrong number of words leads to the usage
// text, so "back 2" sends nothing.
std::string MenuSession::Step(const std::vector<std::string>& words)
{
    if (words.empty())
        return "";
    const std::string& w = words[0];
    bool one = words.size() == 1;
    uint32_t value = 0;
    bool ok;
    if (w == "enter" && one) {
        ok = Goto(0, kEnter, 0);
    } else if (w == "list" && one) {
        ok = List();
    } else if (w == "select" && words.size() == 2) {
        if (!number(words[1], 0xFFFFFFFFu, value))
            return "select needs an item number";
        ok = Goto(value, kSelect, 0);
    } else if (w == "back" && one) {
        ok = Goto(0, kBack, 0);
    } else if (w == "close" && one) {
        ok = Goto(0, kClose, 0);
    } else if (w == "reset" && one) {
        ok = Goto(0, kReset, 0);
    } else if (w == "letter" && words.size() == 2 && words[1].size() == 1) {
        // The letter travels as one byte, so a character that takes two bytes in UTF-8 fails the
        // size test and gets the usage text.
        ok = Goto(0, kLetter, static_cast<uint8_t>(words[1][0]));
    } else {
        return "steps: enter, list, select N, back, close, reset, letter C";
    }
    // Flushed so that output going to a pipe or file appears before the next step starts.
    fflush(_out);
    return ok ? "" : "the bus did not take the request";
}

} // namespace tovctl

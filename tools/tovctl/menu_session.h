#pragma once
// tovctl's menu walker: one client's walk through the server's menus with one
// menu id for the whole session. Each step sends the request and prints what
// the server answers to this menu id (or "no answer").
//
//   enter            open the current source's menu
//   list             the item count and every item
//   select N         select item N
//   back             one level up
//   close            close the menu
//   reset            back to the top of the menu
//   letter C         quick search for the letter C
//
// Server messages addressed to another menu id are not shown.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

class Transport;

namespace tovctl {

class MenuSession {
public:
    // bus: a connected client end (not owned); answers are printed to out.
    MenuSession(Transport* bus, uint8_t menu_id, uint8_t language, unsigned int timeout_ms, FILE* out);
    ~MenuSession();
    MenuSession(const MenuSession&) = delete;
    MenuSession& operator=(const MenuSession&) = delete;

    // Starts the receiving thread (left behind when the process ends).
    void Start();
    // One step, e.g. {"select", "3"}. Returns "" when it ran, else what is wrong.
    std::string Step(const std::vector<std::string>& words);
    // Splits a list of words into steps ("select 2 list" is two steps).
    static bool SplitSteps(const std::vector<std::string>& words,
        std::vector<std::vector<std::string>>& steps, std::string& error);

private:
    bool Goto(uint32_t index, uint8_t action, uint8_t argument);
    bool List();
    bool Send(const std::vector<uint8_t>& packet);
    // The next packet for this menu id of one of the ids, within the time-out.
    bool Wait(std::initializer_list<uint16_t> ids, std::vector<uint8_t>& packet);
    void Receive();

    Transport* _bus;
    uint8_t _menu_id;
    uint8_t _language;
    unsigned int _timeout_ms;
    FILE* _out;
    std::mutex _lock;
    std::condition_variable _arrived;
    std::deque<std::vector<uint8_t>> _queue;
};

} // namespace tovctl

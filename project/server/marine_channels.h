#pragma once
// Marine VHF channel plans: channels 1-28 and 60-98 exist (0 and 29-59 do
// not); channel c sits at index c up to 28 and c - 31 from 60 on. An entry
// of 0 means the plan has no such channel. Frequencies in kHz.

#include <stdint.h>
#include <string>

namespace marine {

enum Plan : int { PlanUSA = 0, PlanCanada = 1, PlanInternational = 2 };

constexpr int kTableSize = 68;
constexpr int kLastChannel = 98;

struct Label {
    uint8_t channel; // 255 ends the list
    const char* text;
};

// 0 USA, 2 INTERNATIONAL, any other value CANADA.
Plan plan_of(int value);
const uint32_t* table(Plan plan);
const Label* labels(Plan plan);

// The table index of a channel number, -1 when it is not a channel.
int index_of(int channel);
// The channel's frequency in the plan, 0 when it has none.
uint32_t khz(Plan plan, int channel);

// The next channel up or down from c that the plan has, as the stepping
// keys move: up after 28 comes 60, after 98 (or anything above) comes 1;
// down before 60 comes 28, before 1 comes 98. Down from 0 or from above 99
// has no meaning: false.
bool step(Plan plan, int c, bool up, int* next);

// The text of a favourites entry: "Channel 16", weather channels (89 and
// above) "WX Channel 03"; an entry that is not active "     --     ".
std::string channel_text(int channel, bool active);

} // namespace marine

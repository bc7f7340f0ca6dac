/*
 * Looks up marine channels in three fixed frequency tables, one per plan, and walks from channel
 * to channel. Channel numbers have a gap, so index_of packs them into table positions; khz builds
 * on it and turns both a number outside the scheme and an empty table entry into 0. The step
 * function relies on that single test to pass over channels a plan lacks. The tables are constant,
 * so nothing here keeps state between calls.
 */
#include "project/server/marine_channels.h"

#include <stdio.h>

namespace marine {

namespace {

// Entries must keep their places: 1 to 28 hold the channels of the same number, and 29 to 67 hold
// channels 60 to 98. The last ten, from channel 89 on, are the same in all three plans.
const uint32_t kUSA[kTableSize] = { 0, 156050, 0, 156150, 0, 156250, 156300, 156350, 156400, 156450, 156500,
    156550, 156600, 156650, 156700, 156750, 156800, 156850, 156900, 156950, 157000, 157050, 157100, 157150,
    161800, 161850, 161900, 161950, 162000, 0, 156075, 0, 156175, 156225, 156275, 156325, 156375, 156425,
    156475, 156525, 156575, 156625, 156675, 156725, 156775, 156825, 156875, 156925, 156975, 157025, 157075,
    157125, 157175, 161825, 161875, 161925, 161975, 157425, 163275, 162550, 162400, 162475, 162425, 162450,
    162500, 162525, 161650, 161775 };

const uint32_t kCanada[kTableSize] = { 0, 160650, 160700, 160750, 156200, 156250, 156300, 156350, 156400,
    156450, 156500, 156550, 156600, 156650, 156700, 156750, 156800, 156850, 156900, 156950, 161600, 157050,
    157100, 161750, 161800, 161850, 161900, 161950, 162000, 160625, 156075, 156125, 0, 156225, 156275, 156325,
    156375, 156425, 156475, 156525, 156575, 156625, 156675, 156725, 156775, 156825, 156875, 156925, 156975,
    157025, 157075, 157125, 157175, 161825, 161875, 161925, 161975, 162025, 163275, 162550, 162400, 162475,
    162425, 162450, 162500, 162525, 161650, 161775 };

const uint32_t kInternational[kTableSize] = { 0, 160650, 160700, 160750, 160800, 160850, 156300, 160950,
    156400, 156450, 156500, 156550, 156600, 156650, 156700, 156750, 156800, 156850, 161500, 161550, 161600,
    161650, 161700, 161750, 161800, 161850, 161900, 161950, 162000, 160625, 160675, 160725, 160775, 160825,
    160875, 160925, 156375, 156425, 156475, 156525, 156575, 156625, 156675, 156725, 156775, 156825, 156875,
    161525, 161575, 161625, 161675, 161725, 161775, 161825, 161875, 161925, 157375, 157425, 163275, 162550,
    162400, 162475, 162425, 162450, 162500, 162525, 161650, 161775 };

const Label kUSALabels[]
    = { { 6, "SAFETY" }, { 13, "NAVIGATIONAL" }, { 15, "ENVIRONMENTAL" }, { 16, "DISTRESS, SAFETY, CALLING" },
          { 21, "US GOVT ONLY" }, { 22, "COAST GUARD" }, { 23, "US GOVT ONLY" }, { 24, "PUBLIC" },
          { 25, "PUBLIC" }, { 26, "PUBLIC" }, { 27, "PUBLIC" }, { 28, "PUBLIC" }, { 81, "US GOVT ONLY" },
          { 82, "US GOVT ONLY" }, { 83, "US GOVT ONLY" }, { 255, "END" } };

// The list carries no length, so a reader has to stop at 255, a number above any channel.
const Label kOtherLabels[] = { { 9, "FISH" }, { 15, "ENVIRONMENTAL" }, { 68, "FISH" }, { 69, "FISH" },
    { 71, "FISH" }, { 72, "FISH" }, { 81, "COAST GUARD" }, { 83, "COAST GUARD" }, { 255, "END" } };

} // namespace

Plan plan_of(int value)
{
    if (value == PlanUSA)
        return PlanUSA;
    if (value == PlanInternational)
        return PlanInternational;
    return PlanCanada;
}

const uint32_t* table(Plan plan)
{
    switch (plan) {
    case PlanUSA:
        return kUSA;
    case PlanInternational:
        return kInternational;
    default:
        return kCanada;
    }
}

const Label* labels(Plan plan)
{
    return plan == PlanUSA ? kUSALabels : kOtherLabels;
}

int index_of(int channel)
{
    if (channel >= 1 && channel <= 28)
        return channel;
    // Channel 60 lands on 29, right after channel 28, and channel 98 on 67, the last entry.
    if (channel >= 60 && channel <= kLastChannel)
        return channel - 31;
    return -1;
}

uint32_t khz(Plan plan, int channel)
{
    int i = index_of(channel);
    return i < 0 ? 0 : table(plan)[i];
}

bool step(Plan plan, int c, bool up, int* next)
{
    // Going down, 99 is still accepted, since one step from it reaches 98.
    if (!up && (c <= 0 || c > kLastChannel + 1))
        return false;
    if (c >= 29 && c <= 59)
        return false;
    // Up from 28 in the USA plan, 29 turns into 60, whose entry is 0, so the next round settles on
    // 61. On failure *next is left untouched.
    int n = c;
    // At most one full turn: every plan has channels.
    for (int tries = 0; tries <= kTableSize; ++tries) {
        if (up) {
            n = n + 1;
            if (n == 29)
                n = 60;
            else if (n > kLastChannel)
                n = 1;
        } else {
            n = n - 1;
            if (n == 0)
                n = kLastChannel;
            else if (n == 59)
                n = 28;
        }
        if (khz(plan, n) != 0) {
            *next = n;
            return true;
        }
    }
    return false;
}

std::string channel_text(int channel, bool active)
{
    if (!active)
        return "     --     ";
    char text[24];
    // Weather numbering starts at zero: channel 89 reads "WX Channel 00" and 98 reads "WX Channel
    // 09".
    if (channel < 89)
        snprintf(text, sizeof text, "Channel %i", channel);
    else
        snprintf(text, sizeof text, "WX Channel %02d", channel - 89);
    // The menu line holds 15 characters.
    text[15] = '\0';
    return text;
}

} // namespace marine

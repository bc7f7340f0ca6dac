#pragma once
// The timer ids of hx700_remote_client: one table, so that no two timers of
// the program share an id (a timer whose id is pending is not scheduled).

#include <stdint.h>

namespace remote_timer {

constexpr uint32_t kSaveTimerId = 6001; // "Remote save timer", 2000 ms, periodic
constexpr uint32_t kHeartBeatId = 6002; // "Remote HeartBeat", 1333 ms, periodic
constexpr uint32_t kPresetTimerId = 6003; // "PresetTimer", 1500 ms, one-shot (tuner screen)
constexpr uint32_t kPresetCloseTimerId = 6004; // "Preset close timer", 2000 ms, one-shot (tuner screen)

constexpr uint32_t kMenuFailedTimerId = 6005; // "Menu failed", 2000 ms, one-shot (menu screen)
constexpr uint32_t kParentalResultTimerId = 6006; // "Parental result", 2000 ms, one-shot

constexpr uint32_t kSavePeriodMs = 2000;
constexpr uint32_t kHeartBeatPeriodMs = 1333;

} // namespace remote_timer

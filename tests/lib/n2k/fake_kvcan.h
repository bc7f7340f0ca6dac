#pragma once
// A kvCan* channel layer for tests: frames to read are queued by the test,
// written frames are recorded, and opens and writes can be made to fail.

#include "lib/n2k/kvcan.h"

#include <deque>
#include <stdint.h>
#include <vector>

namespace fake_can {

struct State {
    std::deque<kvRawCanMsg> rx; // frames kvCanRead hands out, oldest first
    std::vector<kvRawCanMsg> tx; // frames written
    kvCanStatus open_status = 0; // what kvCanOpenChannel returns
    kvCanStatus timing_status = 0; // what kvCanSetBusTiming returns
    int fail_writes_after = -1; // writes that succeed before every later one fails (-1: never fail)
    int writes_attempted = 0;
    int opens = 0;
    int closes = 0;
};

State& state();
void reset();
// Queues an extended data frame for kvCanRead.
void push(uint32_t id, const std::vector<uint8_t>& data);
void push_frame(const kvRawCanMsg& frame);
// The written frames' data as vectors, and clears the record.
std::vector<kvRawCanMsg> take_tx();

} // namespace fake_can

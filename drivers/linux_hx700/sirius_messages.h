#pragma once
// The satellite module's messages: the table of accepted opcodes with their
// largest lengths, the module status record and the handlers that decode a
// received message into it and name the event it raises. Pure: a message in,
// the record and an event out.
//
// A message is the data of a data frame: opcode u16 big-endian, then its
// parameters. Responses (0x2000-0x202E, 0x6000-0x6049) start with a status
// u16 big-endian (0 success) and are at least 4 bytes long; indications are
// 0x8000-0x8008. Texts are a length byte and that many Latin-1 characters;
// each is cut to its field, and a message whose texts or counts run past its
// end is dropped whole.

#include "drivers/linux_hx700/sirius_link.h"

#include <stddef.h>
#include <stdint.h>

namespace sirius {

constexpr size_t kChannelNameSize = 20;
constexpr size_t kCategoryNameSize = 16;
constexpr size_t kLabelSize = 36;
constexpr size_t kShortNameSize = 8;
constexpr size_t kListSize = 225;
constexpr uint32_t kNoList = 0xFFFFFFFF;

// Event codes: the top byte is the class.
enum : uint32_t {
    EVENT_CLASS_MASK = 0xFF000000,
    EVENT_CLASS_COMMAND_POST = 0x04000000, // response semaphore, then the command callback
    EVENT_CLASS_QUERY_POST = 0x08000000, // response semaphore, or the query callback
    EVENT_CLASS_POST = 0x10000000, // response semaphore
    EVENT_CLASS_COMMAND = 0x20000000, // command callback
    EVENT_CLASS_QUERY = 0x40000000, // query callback
    EVENT_CLASS_INDICATION = 0x80000000, // indication callback

    EVENT_GAIN = 0x20000004,
    EVENT_0x2003 = 0x20020000,
    EVENT_TUNE_ATTRIBUTES = 0x20000800,
    EVENT_CHANNEL_ATTRIBUTE_SET = 0x10080000,
    EVENT_POWER_MODE = 0x20000001,
    EVENT_CHANNEL_SELECTED = 0x20000010,
    EVENT_CATEGORY_SELECTED = 0x04040000,
    EVENT_FEATURE = 0x20002000,
    EVENT_STATUS_MASK = 0x20000400,
    EVENT_CATEGORY_MODE = 0x20008000,
    EVENT_CHANNEL_ATTRIBUTES = 0x08100000,
    EVENT_BROWSE = 0x08000008,
    EVENT_CHANNEL_LIST = 0x10001000,
    EVENT_SERVICE_CHANNEL = 0x08010000,
    EVENT_LABELS = 0x80000020,
    EVENT_CATEGORY_INFO = 0x10004000,
    EVENT_ITEM = 0x40000040,
    EVENT_ITEM_INDICATION = 0x80000080,
    EVENT_SIGNAL = 0x40000200,
    EVENT_SIGNAL_INDICATION = 0x80000100,
    EVENT_CATEGORY_MASK = 0x10200000,
    EVENT_START = 0x80000002,
};

// Opcodes the unit sends (the module answers opcode + 0x2000).
enum : uint16_t {
    CMD_SET_GAIN = 0x0002,
    CMD_SET_TUNE_ATTRIBUTES = 0x0004,
    CMD_SET_CHANNEL_ATTRIBUTE = 0x0006,
    CMD_SET_POWER_MODE = 0x0008,
    CMD_SELECT_CHANNEL = 0x000A,
    CMD_SELECT_CATEGORY = 0x000B,
    CMD_SET_FEATURE = 0x000D,
    CMD_SET_STATUS_MASK = 0x000E,
    CMD_SET_CATEGORY_MODE = 0x0024,
    QUERY_CHANNEL_ATTRIBUTES = 0x4006,
    QUERY_BROWSE = 0x4008,
    QUERY_CHANNEL_LIST = 0x400B,
    QUERY_SERVICE_CHANNEL = 0x400C,
    QUERY_CATEGORY_INFO = 0x400F,
    QUERY_ITEM = 0x4016,
    QUERY_SIGNAL = 0x4018,
    QUERY_CATEGORIES = 0x403C,
    RESPONSE_OFFSET = 0x2000,
    IND_START = 0x8000,
    IND_LABELS = 0x8001,
    IND_ITEM = 0x8004,
    IND_SIGNAL = 0x8005,
};

// The module status record.
struct SiriusInfo {
    uint16_t status; // of the last response
    uint8_t channel;
    uint8_t channel_second;
    char channel_name[kChannelNameSize + 1];
    char category_name[kCategoryNameSize + 1];
    char label1[kLabelSize + 1];
    char label2[kLabelSize + 1];
    char label6[kLabelSize + 1];
    uint8_t browse_channel;
    uint8_t browse_second;
    char browse_name[kChannelNameSize + 1];
    char browse_short_name[kShortNameSize + 1];
    char browse_category[kCategoryNameSize + 1];
    char browse_short_category[kShortNameSize + 1];
    char browse_label1[kLabelSize + 1];
    char browse_label2[kLabelSize + 1];
    char browse_label6[kLabelSize + 1];
    uint8_t browse_flag2;
    uint8_t browse_flag3;
    uint32_t list_length; // kNoList for none
    uint8_t list[kListSize];
    uint32_t category_number;
    char category[kCategoryNameSize + 1];
    uint8_t channel_attribute;
    uint8_t service_channel;
    uint8_t category_mask[8];
};

// Clears the record (no list).
void clear_info(SiriusInfo* info);

// The largest accepted length of a message with opcode, 0 for an opcode
// that is not handled.
size_t max_length(uint16_t opcode);
// Whether a message of this opcode and length may be handled (else the
// receive side is emptied).
bool is_valid(uint16_t opcode, size_t length);

struct SiriusEvent {
    uint32_t code; // 0: none
    bool response; // carries a status
    uint16_t status;
    uint8_t arg[3];
    uint8_t arg_length;
};

enum class Dispatch {
    handled, // decoded; event may be 0
    invalid, // unknown opcode or bad length: empty the receive side
    malformed, // a text or count runs past the message: dropped
};

// Decodes message (opcode first) into info and names its event.
Dispatch dispatch_message(SiriusInfo* info, const uint8_t* message, size_t length, SiriusEvent* event);

// One pass of the dispatcher: takes up to max waiting messages out of link,
// decodes each into info and appends its event (code 0 for none) to events;
// returns how many were taken. An invalid message empties the receive side
// and ends the pass (logged); a malformed one is dropped alone.
size_t dispatch_waiting(SiriusLink* link, SiriusInfo* info, SiriusEvent* events, size_t max);

} // namespace sirius

#pragma once
// The TDA7705 kernel interface: request codes, the parameter block and the
// RDS block, the band table, and the message form of a request on the
// simulated tuner's socket. Pure functions, no I/O: the driver, the
// simulated tuner, the tests and the fuzz target share them.

#include "lib/base/tuner_driver.h"

#include <stddef.h>
#include <stdint.h>

namespace tda7705 {

// Request codes (magic 'I'). SET_REGION carries read bits although the
// server fills the block: the kernel driver defines it so.
constexpr uint32_t INITIALISE = 0x40204900;
constexpr uint32_t GET_STATUS = 0x80204901;
constexpr uint32_t SEEK_UP = 0x4902;
constexpr uint32_t SEEK_DOWN = 0x4903;
constexpr uint32_t STOP_SEEK = 0x4904;
constexpr uint32_t SET_FREQUENCY = 0x40044905;
constexpr uint32_t SET_BAND = 0x40204906;
constexpr uint32_t SET_REGION = 0x80204907;
constexpr uint32_t READ_RDS = 0xC0184908;
constexpr uint32_t STOP_RDS = 0x4909;
constexpr uint32_t ALIGN_START = 0x4004490A;
constexpr uint32_t REGISTER_RESET = 0x4004490B;
constexpr uint32_t ALIGN_READ = 0x8004490C;
constexpr uint32_t ALIGN_WRITE = 0x4004490D;
constexpr uint32_t ALIGN_WRITE2 = 0x4004490E;

// The signal the kernel driver sends to the registered process after it
// has reset the tuner.
constexpr int RESET_SIGNAL = 31;

constexpr size_t PARAM_BLOCK_SIZE = 32;
constexpr size_t RDS_BLOCK_SIZE = 24;
constexpr size_t RDS_TEXT_BYTES = 12;
// Characters of programme-service text that count.
constexpr size_t RDS_TEXT_MAX = 8;
// An RDS block counts only at or below this quality value.
constexpr uint32_t RDS_QUALITY_LIMIT = 1000;

// Bytes of a request's argument: the size field of its code (0 for none).
constexpr size_t arg_size(uint32_t code)
{
    return (code >> 16) & 0x3FFF;
}

// The request's name ("init", "status", ... as the simulated tuner's
// control socket names them), "" for an unknown code.
const char* request_name(uint32_t code);
// The code of a name, 0 when unknown.
uint32_t request_code(const char* name);

// The parameter block: 8 little-endian 32-bit words.
struct Params {
    uint32_t freq_khz = 0;
    uint32_t level = 0; // low byte used
    uint32_t scanning = 0; // low byte: non-zero while a seek runs
    uint32_t band = 0;
    uint32_t region = 0;
    uint32_t max_khz = 0;
    uint32_t min_khz = 0;
    uint32_t step_khz = 0;
};

void encode_params(const Params& p, uint8_t out[PARAM_BLOCK_SIZE]);
// False when len is not PARAM_BLOCK_SIZE.
bool decode_params(const uint8_t* in, size_t len, Params* p);
// A block for the server to send: frequency, band and the band's limits and
// step for the region (words 1 and 2 zero).
Params make_params(uint32_t hz, uint32_t band, uint32_t region);

// What an RDS block says.
struct Rds {
    // The block counts: its length is not 0 and its quality at most 1000.
    bool valid = false;
    // At most RDS_TEXT_MAX characters, NUL-terminated.
    char text[RDS_TEXT_MAX + 1] = {};
};

// Reads the block's fields as unsigned values: a length above 8 gives 8
// characters, whatever its sign bit. False when len is not RDS_BLOCK_SIZE.
bool decode_rds(const uint8_t* in, size_t len, Rds* rds);
void encode_rds(const char* text, uint32_t length, uint32_t quality, uint8_t out[RDS_BLOCK_SIZE]);

// The band table, in Hz; 0 for a band outside 1-3.
uint32_t band_max(uint32_t band, uint32_t region);
uint32_t band_min(uint32_t band, uint32_t region);
uint32_t band_step(uint32_t band, uint32_t region);

// A request on the simulated tuner's socket: the code (4 bytes LE) and the
// argument (arg_size(code) bytes). The answer: the result (4 bytes LE,
// signed; positive is success) and the argument as the kernel left it.
constexpr size_t LINK_HEADER = 4;
constexpr size_t LINK_MAX = LINK_HEADER + PARAM_BLOCK_SIZE;

// Builds a request into out (LINK_MAX bytes); returns its length, 0 when the
// code's argument does not fit.
size_t encode_request(uint32_t code, const void* arg, uint8_t* out);
// Splits a request; false when it is shorter than its code says or longer.
bool decode_request(const uint8_t* in, size_t len, uint32_t* code, const uint8_t** arg);

} // namespace tda7705

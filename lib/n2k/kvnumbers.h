#pragma once
// The numbers of NMEA 2000 and of its ISO 11783 network layer that the stack,
// the gateway's transport, n2kdump and the tests share: network addresses,
// PGNs, group-function codes, identifiers, and the stack's own claim states
// and CAN channel settings. Each is named here once; code uses the names.

#include "lib/n2k/kvtypes.h"

// Network addresses.
constexpr kvNad KV_NAD_MAX_CLAIMABLE = 251;
constexpr kvNad KV_NAD_NULL = 254;
constexpr kvNad KV_NAD_GLOBAL = 255;

// PGNs the stack and the gateway know.
constexpr kvUnt32 KV_PGN_ISO_ACK = 59392; // 0xE800
constexpr kvUnt32 KV_PGN_ISO_REQUEST = 59904; // 0xEA00
constexpr kvUnt32 KV_PGN_ISO_TP_DATA = 60160; // 0xEB00
constexpr kvUnt32 KV_PGN_ISO_TP_CM = 60416; // 0xEC00
constexpr kvUnt32 KV_PGN_ISO_ADDRESS_CLAIM = 60928; // 0xEE00
constexpr kvUnt32 KV_PGN_COMMANDED_ADDRESS = 65240; // 0xFED8
constexpr kvUnt32 KV_PGN_GROUP_FUNCTION = 126208; // 0x1ED00
constexpr kvUnt32 KV_PGN_PGN_LIST = 126464; // 0x1EE00
constexpr kvUnt32 KV_PGN_PRODUCT_INFO = 126996; // 0x1F014
constexpr kvUnt32 KV_PGN_PROPRIETARY_FP = 130816; // 0x1FF00
constexpr kvUnt32 KV_PGN_PROPRIETARY_FP_2 = 130817; // 0x1FF01
// PGNs of the proprietary range (fast packets of any manufacturer).
constexpr kvUnt32 KV_PGN_PROPRIETARY_FIRST = 130816;
constexpr kvUnt32 KV_PGN_PROPRIETARY_LAST = 131071;

// Bytes a PGN takes inside a payload (little-endian).
constexpr kvUnt16 KV_PGN_BYTES = 3;

// Priorities of the messages the stack and the gateway send.
constexpr kvByte KV_PRIORITY_ADDRESS_CLAIM = 6;
constexpr kvByte KV_PRIORITY_GROUP_FUNCTION = 3;

// The 29-bit identifier of an address claim to every device, without its
// source address (the low 8 bits): priority 6, PGN 60928, destination 255.
constexpr kvUnt32 KV_ID_ADDRESS_CLAIM_TO_ALL
    = static_cast<kvUnt32>(KV_PRIORITY_ADDRESS_CLAIM) << 26 | (KV_PGN_ISO_ADDRESS_CLAIM | KV_NAD_GLOBAL) << 8;
static_assert(KV_ID_ADDRESS_CLAIM_TO_ALL == 0x18EEFF00u, "address claim identifier");

// Group-function codes (PGN 126208, first byte).
constexpr kvByte KV_GF_REQUEST = 0;
constexpr kvByte KV_GF_COMMAND = 1;
constexpr kvByte KV_GF_ACKNOWLEDGE = 2;
// Acknowledgement: PGN error code (low 4 bits of byte 4).
constexpr kvByte KV_GF_PGN_ACK = 0;
constexpr kvByte KV_GF_PGN_NOT_SUPPORTED = 1;
constexpr kvByte KV_GF_PGN_ACCESS_DENIED = 3;
// Acknowledgement: transmission interval error code (high 4 bits of byte 4).
constexpr kvByte KV_GF_INTERVAL_ACK = 0;
constexpr kvByte KV_GF_INTERVAL_DENIED = 3;
// Acknowledgement: parameter codes (4 bits each).
constexpr kvByte KV_GF_PARAM_OK = 0;
constexpr kvByte KV_GF_PARAM_INVALID_FIELD = 1;
constexpr kvByte KV_GF_PARAM_OUT_OF_RANGE = 3;
constexpr kvByte KV_GF_PARAM_NOT_SUPPORTED = 5;
// Layout: where the parameters begin in a request and in a command, where
// an acknowledgement's parameter count and codes are, and its largest size
// (6 bytes and 255 codes of 4 bits).
constexpr kvUnt16 KV_GF_REQUEST_PARAMS = 11;
constexpr kvUnt16 KV_GF_COMMAND_PARAMS = 6;
constexpr kvUnt16 KV_GF_REQUEST_COUNT = 10;
constexpr kvUnt16 KV_GF_COMMAND_COUNT = 5;
constexpr kvUnt16 KV_GF_ACK_CODES = 6;
constexpr kvUnt16 KV_GF_ACK_MAX = KV_GF_ACK_CODES + (255 + 1) / 2;

// Address-claim states of the stack (acState), with their fixed values.
enum kvClaimState : kvUnt8 {
    KV_CLAIM_START = 0, // draw the first random delay
    KV_CLAIM_DELAY = 1, // wait before claiming
    KV_CLAIM_SEND = 2, // send the claim
    KV_CLAIM_OBJECTIONS = 3, // claimed, waiting for objections
    KV_CLAIM_NEXT_ADDRESS = 4, // lost: try the next address
    KV_CLAIM_HELD = 5, // address held
    KV_CLAIM_CANNOT_DELAY = 6, // no address left: wait before saying so
    KV_CLAIM_CANNOT_SEND = 7, // send the cannot-claim message (source 254)
    KV_CLAIM_CANNOT_IDLE = 8, // cannot claim; a request is answered after a delay
    KV_CLAIM_REANNOUNCE = 9, // send the claim again for the address held
};

// CAN channel settings the stack opens its channel with.
constexpr kvByte KV_CAN_OPEN_FLAGS = 0x10; // passed through; the adaptation layer ignores them
constexpr kvByte KV_CAN_FILTER_EXT_MASK = 6; // kvCanAcceptFilter: extended-identifier mask
constexpr kvByte KV_CAN_FILTER_EXT_CODE = 5; // kvCanAcceptFilter: extended-identifier code

#pragma once
// The registered NMEA 2000 numbers that identify the gateway and its message
// family. They are fixed values of the build, chosen here and nowhere else.
//
// The gateway presents itself in one of two identities (configuration key
// "SystemVorsk"): as a device of the Vorsk display family, or as a standard
// device. Each identity has a manufacturer code in the NAME (11 bits) and a
// product code in the product information (16 bits). The carried control
// packets (PGN 130816) are marked by a manufacturer code of their own in the
// proprietary header (11 bits), the same in both identities, so that the
// displays of either family recognise them.
//
// None of these is a number handed out by the registry to this project: the
// values sit at the top of the 11-bit manufacturer range, which the registry
// has not handed out, so that they cannot collide with a real maker's devices
// on a boat's network. Replace them here, and only here, with the registered
// numbers when the unit is certified.

#include <stdint.h>

// NAME manufacturer code, standard identity.
constexpr uint16_t N2K_MANUFACTURER_STANDARD = 2040;
// NAME manufacturer code, Vorsk identity.
constexpr uint16_t N2K_MANUFACTURER_VORSK = 2041;
// Product code of the product information, standard identity.
constexpr uint16_t N2K_PRODUCT_CODE_STANDARD = 7001;
// Product code of the product information, Vorsk identity.
constexpr uint16_t N2K_PRODUCT_CODE_VORSK = 7002;
// Manufacturer code in the proprietary header of the carried control packets.
constexpr uint16_t N2K_PROPRIETARY_MANUFACTURER = 2042;

static_assert(
    N2K_MANUFACTURER_STANDARD < 2048 && N2K_MANUFACTURER_VORSK < 2048 && N2K_PROPRIETARY_MANUFACTURER < 2048,
    "manufacturer codes are 11 bits");

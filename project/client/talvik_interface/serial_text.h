#pragma once
// The gateway's NMEA 2000 serial text: "DOVAZU", the serial number in seven
// decimal digits with leading zeros, then spaces to 32 characters.

namespace talvik {

constexpr int SERIAL_TEXT_SIZE = 32;

// out: SERIAL_TEXT_SIZE characters and a terminating zero. A number that
// does not fit seven digits (or a negative one) keeps its last seven digits.
void BuildSerialText(int number, char* out);

} // namespace talvik

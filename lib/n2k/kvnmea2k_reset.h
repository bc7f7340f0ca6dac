#pragma once
// Returns the NMEA 2000 stack to its state at program start (not initialised,
// not open). For test programs and fuzz targets, which run many stacks one
// after another in one process; the gateway never calls it.

void kvResetNmea2K();

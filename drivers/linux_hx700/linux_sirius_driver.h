#pragma once
// The satellite module's driver as the controller creates it: SiriusDriver
// plus one value the controller hands over and reads back.

#include "drivers/linux_hx700/sirius_driver.h"

class LinuxSiriusDriver : public SiriusDriver {
public:
    LinuxSiriusDriver(SerialDriver* serial, void* context, SiriusEventCallback command, SiriusEventCallback query,
        SiriusEventCallback indication, uint32_t value)
        : SiriusDriver(serial, context, command, query, indication)
        , _value(value)
    {
    }
    uint32_t value() const { return _value; }

private:
    uint32_t _value;
};

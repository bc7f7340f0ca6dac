#pragma once
// The unit's CAN controller: a raw SocketCAN socket on "can0", or, on a
// development host whose root holds the CAN hub's socket, an endpoint of the
// hub (drivers/linux_hx700/can_hub.h). Both carry struct can_frame records of
// 16 bytes, so everything above the socket is the same code.
//
// No lock: the NMEA 2000 stack above serialises every call.

#include <linux/can.h>
#include <net/if.h>

class Hx700CanDriver {
public:
    Hx700CanDriver();
    Hx700CanDriver(const Hx700CanDriver&) = delete;
    Hx700CanDriver& operator=(const Hx700CanDriver&) = delete;

    // Opens the non-blocking socket; false when "can0" (or the hub) is not there.
    bool CANOpen();
    // True when close succeeded.
    bool CANClose();
    // One non-blocking read of a frame; the read's result (16 for a frame).
    int CANRead(can_frame* frame);
    // Waits a bounded time until the socket takes a frame, then writes it.
    // The write's result (16 for success); -1 when the wait gave up.
    int CANWrite(can_frame* frame);
    // Waits up to timeout_ms until a frame can be read; true when one can.
    bool CANWaitReadable(int timeout_ms);
    // Accepts everything; configures nothing (the stack filters by PGN).
    bool CANAcceptFilter(canid_t id, canid_t mask);

    // Limits of the write wait: one poll, and the longest total wait.
    static constexpr int WRITE_POLL_MS = 20;
    static constexpr unsigned WRITE_WAIT_LIMIT_MS = 60;

private:
    bool OpenSocketCan();
    bool OpenHub();

    sockaddr_can _addr;
    can_filter _rfilter[2]; // reserved for acceptance filters (not applied)
    can_frame _frame; // scratch frame (not used)
    ifreq _ifr;
    int _socfd;
    int _loopback;
    int _ifindex;
    int _recv_own_msgs;
    unsigned _lastWaitLog; // tick of the last write-wait log line
    bool _waitLogged; // a write-wait line was printed at _lastWaitLog
};

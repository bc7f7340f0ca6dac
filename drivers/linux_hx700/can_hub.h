#pragma once
// The CAN hub endpoint: how a program on a development host reaches the CAN
// stand-in (sim/canhubd) in place of a SocketCAN interface. The hub listens on
// a Unix datagram socket; each endpoint says hello from its own (autobound)
// socket, the hub answers from a socket of its own for that endpoint, and the
// endpoint connects to that socket. From then on every datagram either way is
// one 16-byte struct can_frame in host byte order, exactly as a raw CAN socket
// reads and writes it. Because the endpoint is connected and the hub's socket
// is not, the endpoint's poll for POLLOUT waits while the hub stops draining,
// as it would on a full CAN transmit queue.

#include <string>

// Where the hub listens, below HX700_ROOT (os::fixed_path).
constexpr const char* CAN_HUB_SOCKET = "/dev/can0";
// Bytes of one frame record: sizeof(struct can_frame).
constexpr unsigned CAN_HUB_FRAME_SIZE = 16;

// Whether a hub socket exists at path.
bool can_hub_present(const std::string& path);
// Connects a non-blocking endpoint to the hub at path; waits up to timeout_ms
// for the hub's answer. Returns the socket, or -1 (errno set).
int can_hub_connect(const std::string& path, unsigned timeout_ms);

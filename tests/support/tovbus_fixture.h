#pragma once
// Test support for everything that talks over the packet bus: the bus
// stand-in tovbusd run as a child process in a test root, a raw bus peer with
// time-outs (for tests that play a client or the server, or misbehave), and a
// receive with a deadline for a Transport whose ReceivePacket blocks.
//
//   test::TempRoot root;
//   test::TovbusDaemon bus(root);        // <root>/dev/tovbus is there now
//   ASSERT_TRUE(bus.ok()) << bus.log();
//   test::TovbusPeer client;             // connects as a client
//   ASSERT_TRUE(client.send({0x01, 0x00}));
//   std::vector<uint8_t> reply;
//   ASSERT_TRUE(client.receive(&reply, 2000));

#include "tests/support/test_util.h"

#include <functional>
#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <vector>

class Transport;

namespace test {

struct TovbusOptions {
    unsigned int max_packet = 0; // --max-packet; 0: the daemon's default (512)
    unsigned int queue = 0; // --queue; 0: the daemon's default
    bool log_traffic = false; // --log: one line per packet in the daemon's log
    std::vector<std::string> extra_args;
};

// Runs build/sim/tovbusd for the given root while it lives. The constructor
// returns once the bus accepts connections (or it failed: see ok() and
// log()). Its standard error goes to <root>/tovbusd.log.
class TovbusDaemon {
public:
    explicit TovbusDaemon(const TempRoot& root, const TovbusOptions& options = TovbusOptions());
    ~TovbusDaemon();
    TovbusDaemon(const TovbusDaemon&) = delete;
    TovbusDaemon& operator=(const TovbusDaemon&) = delete;

    // Started, and its socket is there.
    bool ok() const { return _ready; }
    pid_t pid() const { return _pid; }
    const std::string& socket_path() const { return _socket; }
    // Whether the process is still running (not yet ended or reaped).
    bool running();
    // Everything the daemon wrote so far.
    std::string log() const;
    // How often text occurs in the log so far.
    size_t log_count(const std::string& text) const;
    // Waits until text occurs in the log at least count times.
    bool wait_for_log(const std::string& text, size_t count = 1, unsigned int timeout_ms = 5000) const;
    // Waits until a server has connected to the bus (count-th time, counting
    // earlier servers too), e.g. after starting a server program.
    bool wait_for_server(size_t count = 1, unsigned int timeout_ms = 5000) const;
    // Sends SIGTERM and waits for the end. Returns the exit status, or -1 when
    // it ended by a signal or had to be killed. Later calls return the same.
    int stop(unsigned int timeout_ms = 5000);

private:
    std::string _log;
    std::string _socket;
    pid_t _pid;
    bool _ready;
    bool _reaped;
    int _status;
};

// A bus descriptor spoken directly on the stand-in's socket, with time-outs.
// Its connect exchange is done when the constructor returns.
class TovbusPeer {
public:
    enum class Role { client, server };
    explicit TovbusPeer(Role role = Role::client);
    ~TovbusPeer();
    TovbusPeer(const TovbusPeer&) = delete;
    TovbusPeer& operator=(const TovbusPeer&) = delete;

    // The bus accepted this descriptor in its role.
    bool connected() const { return _max_packet != 0; }
    // Largest packet as answered by the bus (0: refused or no bus).
    uint32_t max_packet() const { return _max_packet; }
    // Writes one packet (any length, also empty or oversize); true when the
    // socket took all of it.
    bool send(const std::vector<uint8_t>& packet);
    // Waits up to timeout_ms for one packet.
    bool receive(std::vector<uint8_t>* packet, unsigned int timeout_ms = 5000);
    // Receives packets until one equals expected; false after timeout_ms.
    // Packets before it are appended to skipped when given.
    bool receive_until(const std::vector<uint8_t>& expected, unsigned int timeout_ms = 5000,
        std::vector<std::vector<uint8_t>>* skipped = nullptr);
    // The socket, for tests that need to do something unusual with it.
    int fd() const { return _fd; }
    // Leaves the bus (as a program that ends would).
    void close();

private:
    int _fd;
    uint32_t _max_packet;
};

// Calls transport.ReceivePacket(buffer of size bytes) on a thread of its own
// and waits up to timeout_ms for it to return. When it has not returned by
// then, unblock is called (it must make the receive return: end the bus, or
// send the transport a packet) and the result is false. On true, packet holds
// what ReceivePacket returned (empty for a result of 0).
bool receive_within(Transport& transport, uint32_t size, std::vector<uint8_t>* packet,
    unsigned int timeout_ms, const std::function<void()>& unblock);

} // namespace test

#pragma once
// Transport over a pair of named pipes: the server program's link to the
// media-mount daemon. Packets travel in the frames of pipe_frame.h, at most
// 128 payload bytes each.
//
// The server end writes path1 and reads path2; the client end reads path1
// and writes path2. The paths are fixed paths (resolved under the host root
// when the pipes are opened); the caller's strings are kept, not copied, and
// must live as long as the transport. Construction blocks until both pipes
// are open; failing that, it ends the program (code 3).
//
// Frames are written in three writes without a lock: the senders must keep
// frames from interleaving (the server sends with its global lock held).

#include "lib/transport/transport.h"

#include <string>

class PipeLinuxTransport : public Transport {
public:
    PipeLinuxTransport(bool isServer, char* path1, char* path2);
    ~PipeLinuxTransport() override;

    // Sends one frame of 1 to 128 bytes; returns length, or 0 (an empty or
    // too long packet is refused with nothing written). The time-out is not
    // used. When the pipe's reader has gone the send fails and the write end
    // is closed; the next send opens it again, and fails at once while no
    // reader is there.
    uint32_t SendPacket(uint8_t* data, uint32_t length, uint32_t timeout) override;
    // Reads one frame, blocking until it is complete. Returns its length, or 0
    // for a rejected frame (length over 128 or over size, bad checksum), for
    // an empty frame, and when the writer has closed its end: that receive
    // pauses first, so a receive loop does not spin. The time-out is not used.
    uint32_t ReceivePacket(uint8_t* buffer, uint32_t size, uint32_t timeout) override;
    uint32_t GetMaxPacketSize() override;
    // Marks the link usable; returns true.
    bool Synch(uint32_t timeout) override;

private:
    void open_client_end();
    void open_server_end();
    bool write_all(const uint8_t* data, size_t length);
    void writer_gone();
    void reader_gone();
    bool reopen_writer();

    int _rx; // descriptor for reading, -1 while none
    int _tx; // descriptor for writing, -1 while none (reopened on the next send)
    char* _path1; // the caller's strings, as given
    char* _path2;
    std::string _fixed_path1; // the same, resolved for opening
    std::string _fixed_path2;
    bool _eof_reported;
};

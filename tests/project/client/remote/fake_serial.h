/*
 * An in-memory serial port with two sides: the link under test calls the driver overrides, while
 * the test feeds input, scripts failures and inspects output. A write is recorded first and then
 * handed to the hook, which may push an answer for a later Read. One mutex guards the input queue,
 * the recorded writes, the hook and the failure settings, so reading and writing may happen on
 * different threads.
 */
#pragma once
// A SerialDriver for tests of the remote link: bytes to be read are queued
// with push(), every Write is recorded, and an optional hook answers a write
// (as a remote that echoes would). Write can be made to fail with an errno.

#include "lib/base/serial_driver.h"

#include <deque>
#include <errno.h>
#include <functional>
#include <mutex>
#include <stdint.h>
#include <vector>

namespace test {

class FakeSerial : public SerialDriver {
public:
    using Bytes = std::vector<uint8_t>;

    bool Open() override
    {
        _open = true;
        return _open_result;
    }
    void Close() override { _open = false; }
    bool IsOpen() override { return _open; }
    void Build(char*, char**) override { }
    int Read(void* buffer, int length) override
    {
        std::lock_guard<std::mutex> lock(_m);
        if (length <= 0)
            return 0;
        // An empty queue does not block; it reports EAGAIN as a non-blocking descriptor would.
        if (_in.empty()) {
            errno = EAGAIN;
            return -1;
        }
        // Hands out one byte per call whatever the length, so a 6-byte frame takes six reads.
        static_cast<uint8_t*>(buffer)[0] = _in.front();
        _in.pop_front();
        return 1;
    }
    int Write(const void* data, unsigned int length) override
    {
        std::function<void(const Bytes&)> hook;
        Bytes frame(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        {
            std::lock_guard<std::mutex> lock(_m);
            if (_fail_errno) {
                errno = _fail_errno;
                // With a count of 1 this write fails and clears the error, so the next one passes.
                // A count of 0 is never decremented, so the error stays until fail_writes is
                // called again.
                if (_fail_count > 0 && --_fail_count == 0)
                    _fail_errno = 0;
                // A failed write is neither recorded nor answered by the hook.
                return -1;
            }
            _writes.push_back(frame);
            hook = _on_write;
        }
        // Called on a copy after the lock is released: a hook that calls push() would otherwise
        // lock the same non-recursive mutex twice.
        if (hook)
            hook(frame);
        return static_cast<int>(length);
    }
    void SetBaudRate(int index) override { _baud = index; }
    int GetBaudRate() override { return _baud; }
    void SetDataBits(int code) override { _data = code; }
    int GetDataBits() override { return _data; }
    void SetStopBits(int code) override { _stop = code; }
    int GetStopBits() override { return _stop; }
    void SetParity(int code) override { _parity = code; }
    int GetParity() override { return _parity; }

    // --- test side ---
    void push(const Bytes& bytes)
    {
        std::lock_guard<std::mutex> lock(_m);
        // Appended under one lock, so frames pushed by two threads do not interleave.
        _in.insert(_in.end(), bytes.begin(), bytes.end());
    }
    bool input_empty()
    {
        std::lock_guard<std::mutex> lock(_m);
        return _in.empty();
    }
    void on_write(std::function<void(const Bytes&)> hook)
    {
        std::lock_guard<std::mutex> lock(_m);
        _on_write = std::move(hook);
    }
    // The next count writes (0: all) fail with error.
    void fail_writes(int error, int count = 0)
    {
        std::lock_guard<std::mutex> lock(_m);
        _fail_errno = error;
        _fail_count = count;
    }
    // Returns a copy, which later writes do not change.
    std::vector<Bytes> writes()
    {
        std::lock_guard<std::mutex> lock(_m);
        return _writes;
    }
    void clear_writes()
    {
        std::lock_guard<std::mutex> lock(_m);
        _writes.clear();
    }
    // Takes effect at the next Open(), so set it before the port is handed to the engine.
    void set_open_result(bool ok) { _open_result = ok; }

private:
    std::mutex _m;
    std::deque<uint8_t> _in;
    std::vector<Bytes> _writes;
    std::function<void(const Bytes&)> _on_write;
    int _fail_errno = 0;
    int _fail_count = 0;
    bool _open = false;
    bool _open_result = true;
    // The -1 marks a setting that was never made.
    int _baud = -1, _data = -1, _stop = -1, _parity = -1;
};

} // namespace test

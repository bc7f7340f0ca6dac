/*
 * Moves frames through a circular array under _mutex, while WaitFor sleeps on the separate
 * _wait_mutex and watches only the atomic count, which Write raises before it calls Wake.
 */
#include "drivers/linux_hx700/ipod_audio_ring.h"

#include <string.h>

IpodAudioRing::IpodAudioRing()
    : _mutex("ipod audio")
    , _count(0)
    , _write(0)
    , _read(0)
{
    memset(_frames, 0, sizeof _frames);
}

void IpodAudioRing::Write(const IpodFrame* frames, uint32_t count)
{
    {
        os::mutex_guard lock(_mutex);
        // With _write at 16000, 4096 frames split into 384 up to the end of the array and 3712
        // from index 0.
        uint32_t first = count < kFrames - _write ? count : kFrames - _write;
        memcpy(_frames + _write, frames, first * sizeof *frames);
        memcpy(_frames, frames + first, (count - first) * sizeof *frames);
        _write = (_write + count) % kFrames;
        _count += count;
    }
    Wake();
}

bool IpodAudioRing::WaitFor(uint32_t count, const std::atomic<uint8_t>& running, unsigned timeout_us)
{
    std::unique_lock<std::mutex> lock(_wait_mutex);
    return _changed.wait_for(lock, std::chrono::microseconds(timeout_us),
        [&] { return _count.load() >= count || !running.load(); })
        && _count.load() >= count;
}

void IpodAudioRing::Wake()
{
    // Without this lock the notify could fall between WaitFor's check and its sleep, and be missed
    // until the timeout.
    std::lock_guard<std::mutex> lock(_wait_mutex);
    _changed.notify_all();
}

void IpodAudioRing::Clear()
{
    os::mutex_guard lock(_mutex);
    _count = 0;
    _write = 0;
    _read = 0;
}

IpodFrame IpodAudioRing::Take()
{
    os::mutex_guard lock(_mutex);
    if (_count == 0)
        return IpodFrame { 0, 0 };
    IpodFrame f = _frames[_read];
    _read = (_read + 1) % kFrames;
    --_count;
    return f;
}

/*
 * Declares the libasound backend for the iPod audio threads. It adds no fields, so one instance
 * can serve the capture and the playback stream at once, told apart by the Handle that Open()
 * gives and Close() ends.
 */
#pragma once
// IpodPcm on libasound.

#include "drivers/linux_hx700/ipod_pcm.h"

class IpodAlsaPcm : public IpodPcm {
public:
    int Open(Handle* pcm, const char* name, bool capture, bool nonblocking) override;
    void Close(Handle pcm) override;
    void Drop(Handle pcm) override;
    int SetHw(Handle pcm, const HwRequest& request, HwGranted* granted, HwStep* failed) override;
    int SetSw(Handle pcm, uint32_t avail_min, uint32_t stop_threshold, SwStep* failed) override;
    int Prepare(Handle pcm) override;
    int Resume(Handle pcm) override;
    long ReadFrames(Handle pcm, int16_t* frames, uint32_t count) override;
    long WriteFrames(Handle pcm, const int16_t* frames, uint32_t count) override;
    int Wait(Handle pcm, int timeout_ms) override;
    void Sleep(unsigned us) override;
    void Yield() override;
};

#pragma once
// An IpodPcm that plays a script: what each open, read, write and resume
// returns, what the hardware grants. It records every call with the virtual
// time its sleeps add up to; sleeps take no real time unless real_sleep is set.
// Opens are stamped with the calling thread's own sleeps. Captured frames are a triangle wave of slope 1 on the left channel (its
// negative on the right), so a lost or repeated period shows in what is played.
// The playback thread's sleeps are always real (see Sleep).

#include "drivers/linux_hx700/ipod_audio_owner.h"
#include "drivers/linux_hx700/ipod_pcm.h"

#include <atomic>
#include <deque>
#include <errno.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test {

// The iPod's state machine as the stream sees it.
class FakeAudioOwner : public IpodAudioOwner {
public:
    bool TryLockExclusive() override
    {
        if (gate_busy)
            return false;
        exclusive = true;
        return true;
    }
    void UnlockExclusive() override { exclusive = false; }
    void next() override { ++nexts; }

    std::atomic<bool> gate_busy { false };
    std::atomic<bool> exclusive { false };
    std::atomic<int> nexts { 0 };
};

class ScriptedPcm : public IpodPcm {
public:
    // A read script entry: result (frames when > 0) repeated times.
    struct Step {
        long result;
        unsigned times;
    };

    explicit ScriptedPcm(FakeAudioOwner* owner = nullptr)
        : _owner(owner)
    {
        capture_granted = { 44100, 100000, 10000, 441, 4410 };
        playback_granted = { 44100, 100000, 10000, 480, 4800 };
    }

    // --- the script (set before the stream starts, or under lock()) ---
    std::map<std::string, std::deque<int>> open_results; // per device; 0 when empty
    std::deque<Step> reads;
    long read_default = -EAGAIN; // when the script is empty; > 0: a full request of data
    std::deque<Step> writes;
    long write_default = 0; // 0: everything asked for
    std::deque<int> resumes; // 0 when empty
    std::deque<int> prepares; // 0 when empty
    HwGranted capture_granted;
    HwGranted playback_granted;
    std::atomic<bool> real_sleep { false };

    // --- what happened ---
    std::vector<std::string> calls;
    std::vector<HwRequest> hw_requests;
    std::vector<uint32_t> stop_thresholds;
    std::vector<int16_t> played; // left channel of every frame written
    std::atomic<unsigned long long> clock_us { 0 };
    std::atomic<unsigned long> frames_read { 0 };
    std::atomic<int> bad_handles { 0 };

    std::mutex& lock() { return _m; }
    size_t open_count() const
    {
        std::lock_guard<std::mutex> g(_m);
        return _open.size();
    }
    size_t calls_with(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> g(_m);
        size_t n = 0;
        for (const auto& c : calls)
            n += c.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    std::vector<std::string> calls_copy() const
    {
        std::lock_guard<std::mutex> g(_m);
        return calls;
    }
    size_t played_count() const
    {
        std::lock_guard<std::mutex> g(_m);
        return played.size();
    }

    int Open(Handle* pcm, const char* name, bool capture, bool) override
    {
        std::lock_guard<std::mutex> g(_m);
        std::string c = std::string("open ") + name + " at " + std::to_string(thread_clock_us() / 1000) + "ms";
        if (capture && _owner)
            c += _owner->exclusive ? " gated" : " ungated";
        calls.push_back(c);
        auto& q = open_results[name];
        int r = 0;
        if (!q.empty()) {
            r = q.front();
            q.pop_front();
        }
        if (r < 0) {
            *pcm = nullptr;
            return r;
        }
        if (!capture)
            _playback_thread = std::this_thread::get_id();
        int* h = new int(capture ? 1 : 0);
        _handles.emplace_back(h);
        _open.insert(h);
        *pcm = h;
        return 0;
    }
    void Close(Handle pcm) override
    {
        std::lock_guard<std::mutex> g(_m);
        check(pcm);
        _open.erase(static_cast<int*>(pcm));
        calls.push_back(std::string("close ") + kind(pcm));
    }
    void Drop(Handle pcm) override
    {
        std::lock_guard<std::mutex> g(_m);
        check(pcm);
        calls.push_back(std::string("drop ") + kind(pcm));
    }
    int SetHw(Handle pcm, const HwRequest& request, HwGranted* granted, HwStep* failed) override
    {
        std::lock_guard<std::mutex> g(_m);
        check(pcm);
        hw_requests.push_back(request);
        if (hw_error < 0) {
            *failed = hw_failed_step;
            return hw_error;
        }
        *granted = is_capture(pcm) ? capture_granted : playback_granted;
        return 0;
    }
    int hw_error = 0;
    HwStep hw_failed_step = HwStep::Any;

    int SetSw(Handle pcm, uint32_t, uint32_t stop_threshold, SwStep*) override
    {
        std::lock_guard<std::mutex> g(_m);
        check(pcm);
        if (!is_capture(pcm))
            stop_thresholds.push_back(stop_threshold);
        return 0;
    }
    int Prepare(Handle pcm) override
    {
        std::lock_guard<std::mutex> g(_m);
        check(pcm);
        calls.push_back(std::string("prepare ") + kind(pcm));
        int r = 0;
        if (!prepares.empty()) {
            r = prepares.front();
            prepares.pop_front();
        }
        return r;
    }
    int Resume(Handle pcm) override
    {
        std::lock_guard<std::mutex> g(_m);
        check(pcm);
        calls.push_back(std::string("resume ") + kind(pcm));
        int r = 0;
        if (!resumes.empty()) {
            r = resumes.front();
            resumes.pop_front();
        }
        return r;
    }
    long ReadFrames(Handle pcm, int16_t* frames, uint32_t count) override
    {
        long r;
        {
            std::lock_guard<std::mutex> g(_m);
            check(pcm);
            r = next_of(reads, read_default);
            if (r > 0) {
                if (uint32_t(r) > count)
                    r = count;
                for (long i = 0; i < r; ++i) {
                    int16_t v = triangle(_next_frame++);
                    frames[2 * i] = v;
                    frames[2 * i + 1] = int16_t(-v);
                }
                frames_read += r;
            } else if (r < 0 && r != -EAGAIN) {
                calls.push_back("read " + std::to_string(r));
            }
        }
        return r;
    }
    long WriteFrames(Handle pcm, const int16_t* frames, uint32_t count) override
    {
        long r;
        {
            std::lock_guard<std::mutex> g(_m);
            check(pcm);
            r = next_of(writes, write_default);
            if (r == 0 || r > long(count))
                r = count;
            if (r > 0)
                for (long i = 0; i < r; ++i)
                    played.push_back(frames[2 * i]);
            else
                calls.push_back("write " + std::to_string(r));
        }
        return r;
    }
    int Wait(Handle pcm, int timeout_ms) override
    {
        std::lock_guard<std::mutex> g(_m);
        check(pcm);
        if (timeout_ms > longest_wait_ms)
            longest_wait_ms = timeout_ms;
        return 1;
    }
    int longest_wait_ms = 0;

    void Sleep(unsigned us) override
    {
        clock_us += us;
        {
            std::lock_guard<std::mutex> g(_sleep_m);
            ++_sleeps[us];
            _thread_clocks[std::this_thread::get_id()] += us;
        }
        // The playback thread runs at priority -20 where it may: its sleeps
        // are real, or its polls would starve the capture thread.
        if (real_sleep || std::this_thread::get_id() == _playback_thread)
            usleep(us);
    }
    void Yield() override
    {
        if (std::this_thread::get_id() == _playback_thread)
            std::this_thread::yield();
    }

    // What the calling thread has slept so far.
    unsigned long long thread_clock_us()
    {
        std::lock_guard<std::mutex> g(_sleep_m);
        return _thread_clocks[std::this_thread::get_id()];
    }

    unsigned long sleeps(unsigned us)
    {
        std::lock_guard<std::mutex> g(_sleep_m);
        return _sleeps[us];
    }

    static int16_t triangle(unsigned long i)
    {
        long p = long(i % 131068);
        long v = p < 65534 ? p - 32767 : 32767 - (p - 65534);
        return int16_t(v);
    }

private:
    static long next_of(std::deque<Step>& q, long fallback)
    {
        while (!q.empty() && q.front().times == 0)
            q.pop_front();
        if (q.empty())
            return fallback;
        --q.front().times;
        return q.front().result;
    }
    void check(Handle pcm)
    {
        if (!pcm || !_open.count(static_cast<int*>(pcm)))
            ++bad_handles;
    }
    static bool is_capture(Handle pcm) { return pcm && *static_cast<int*>(pcm) == 1; }
    static const char* kind(Handle pcm) { return is_capture(pcm) ? "capture" : "playback"; }

    FakeAudioOwner* _owner;
    mutable std::mutex _m;
    std::mutex _sleep_m;
    std::atomic<std::thread::id> _playback_thread {};
    std::map<unsigned, unsigned long> _sleeps;
    std::map<std::thread::id, unsigned long long> _thread_clocks;
    std::vector<std::unique_ptr<int>> _handles;
    std::set<int*> _open;
    unsigned long _next_frame = 0;
};

} // namespace test

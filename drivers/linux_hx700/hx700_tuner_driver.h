#pragma once
// The unit's AM/FM/marine VHF tuner, a TDA7705 behind "/dev/tda7705"
// (drivers/linux_hx700/tuner_device.h). Two timers poll its status, a thread
// of its own ("RDS") reads the programme-service text while the band is FM,
// and a second thread ("TunerReset") handles the kernel driver's reset
// signal. Changes reach the owner through the Driver callback.
//
// Locking: every operation is called with the program's global lock held;
// the timers fire with it held; the RDS and reset threads take it before
// they touch the status, the text or the owner. Requests to the device are
// made outside any lock of this class.
//
// One instance per process (the reset signal finds it through a
// process-wide pointer).

#include "drivers/linux_hx700/tuner_blocks.h"
#include "drivers/linux_hx700/tuner_device.h"
#include "lib/base/timer.h"
#include "lib/base/tuner_driver.h"

#include <condition_variable>
#include <mutex>
#include <stdint.h>
#include <vector>

namespace os {
class semaphore;
class task;
} // namespace os

class Hx700TunerDriver : public TunerDriver, public timer_event_handler {
public:
    static constexpr uint32_t GENERAL_TIMER_ID = 9564;
    static constexpr uint32_t GENERAL_TIMER_MS = 300;
    static constexpr uint32_t SCAN_TIMER_ID = 9764;
    static constexpr uint32_t SCAN_TIMER_MS = 100;
    // Without a change, an event (with no bits) still goes out this often.
    static constexpr uint32_t REPORT_INTERVAL_MS = 1000;

    // The driver when the device is there, else null.
    static Hx700TunerDriver* Create(int hz, Region region, Band band);

    // Opens the device and initialises the tuner with the frequency (Hz),
    // region and band; nothing more when the device cannot be opened.
    Hx700TunerDriver(int hz, Region region, Band band);
    // Ends both threads (waits for them outside any lock) and closes the device.
    ~Hx700TunerDriver() override;

    bool IsOpen() { return _device.is_open(); }

    void Activate() override;
    bool IsActive() override { return _active; }
    void Deactivate() override;
    void SetPowerState(PowerStatus state) override;
    uint32_t GetMaxFreq() override;
    uint32_t GetMinFreq() override;
    uint32_t GetStep() override;
    uint32_t GetMaxFreqFor(Band band, Region region) override;
    uint32_t GetMinFreqFor(Band band, Region region) override;
    uint32_t GetStepFor(Band band, Region region) override;
    bool SetFrequency(uint32_t hz) override;
    void ScanForward() override;
    void ScanBackward() override;
    bool IsScanning() override;
    void StopScaning() override;
    uint32_t GetFrequency() override;
    uint8_t GetSignalLevel() override;
    const char* GetRdsText() override { return _rdsText; }
    void SetBand(Band band, uint32_t hz) override;
    Band GetBand() override;
    void SetRegion(Region region) override;
    Region GetRegion() override;
    bool GetAlignment(int command, uint8_t* buffer, int length) override;
    bool SetAlignment(int command, const uint8_t* buffer, int length) override;

    void handle_timer_event(timer_event_args* args) override;

    // The handler of the reset signal: it only wakes the reset thread.
    static void ResetTuner(int signal);
    static void RDSReadTask(void* context);
    static void ResetTask(void* context);
    static void DeactivateOnExit(void* context);

private:
    enum class RdsState { None, Running, Stopping };

    tda7705::Params LastStatus();
    // Reads the status and reports what changed (the polling timers' work).
    void Poll();
    void StartRds();
    // Asks the RDS thread to end; it ends after its current request.
    void EndRds();
    bool RdsRunning();
    // The stop RDS request; its failure ends the program.
    void StopRdsRequest();
    void Request(uint32_t code, void* arg, bool fatal, unsigned int line);
    void RegisterResetReceiver();
    void ClearRdsText() { _rdsText[0] = '\0'; }
    // The RDS thread's check after each request: true when it must end now
    // (then it is marked ended).
    bool RdsMustEnd();
    void RdsLoop();
    void ResetLoop();
    void WaitThreads();
    void ReapEndedTasks();

    TunerDevice _device;
    uint8_t _status[tda7705::PARAM_BLOCK_SIZE];
    timer* _generalTimer;
    timer* _scanTimer;
    bool _active;
    char _rdsText[65];
    PowerStatus _power;
    uint32_t _lastEvent;

    std::mutex _threadLock;
    std::condition_variable _threadEnded;
    RdsState _rds;
    os::task* _rdsTask;
    std::vector<os::task*> _endedTasks;
    os::task* _resetTask;
    bool _resetRunning;
    bool _stopping;
};

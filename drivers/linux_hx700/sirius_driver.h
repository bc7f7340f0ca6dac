#pragma once
// The satellite radio module on its serial port (57600 baud, 8N1): the link
// (drivers/linux_hx700/sirius_link.h) driven by three threads, and the
// module's requests.
//
//   "SIRIUSRX"    waits for bytes on the port and feeds them to the link;
//   "SIRIUSTX"    writes what the link has to send;
//   "SIRIUSEVENT" ticks the acknowledgement timer every 10 ms, decodes up to
//                 two received messages every 5 ms into the status record
//                 and delivers their events to the callbacks.
//
// Locking: one link mutex guards the link and the status record; it is
// never held across a port write, a wait or a callback. Request operations
// are serialised by the mutex "SiriusDriver", which they hold while they
// wait for an answer (never the program's global lock: the driver does not
// take it). Callbacks run on "SIRIUSEVENT"; they must not call a request
// operation that waits, nor Open/Close/Reopen. Open, Close, Reopen and the
// destructor park the threads before they touch the port or the link.

#include "drivers/linux_hx700/sirius_link.h"
#include "drivers/linux_hx700/sirius_messages.h"
#include "os/mutex.h"
#include "os/sem.h"

#include <condition_variable>
#include <mutex>
#include <stdint.h>

class SerialDriver;
namespace os {
class task;
}

// context, event code, argument (the event's bytes, or null).
typedef void (*SiriusEventCallback)(void* context, uint32_t event, void* arg);

class SiriusDriver {
public:
    static constexpr int kSpeedIndex = 16; // 57600 baud
    static constexpr unsigned kResponseTimeoutMs = 2000;
    static constexpr unsigned kBusyRetryMs = 100;
    static constexpr unsigned kReopenPauseMs = 200;
    static constexpr uint8_t kModule = 0;
    static constexpr uint8_t kListFirstPart = 184;

    enum PendingKind : uint8_t { PENDING_NONE = 0, PENDING_QUERY = 1, PENDING_COMMAND = 2 };

    struct CategoryInfo {
        char name[sirius::kCategoryNameSize + 1];
        uint32_t number;
        uint32_t count;
    };

    // Without a serial driver the module counts as absent: nothing else is
    // set up and every operation fails.
    SiriusDriver(SerialDriver* serial, void* context, SiriusEventCallback command, SiriusEventCallback query,
        SiriusEventCallback indication);
    // Ends the threads and closes the port.
    virtual ~SiriusDriver();
    SiriusDriver(const SiriusDriver&) = delete;
    SiriusDriver& operator=(const SiriusDriver&) = delete;

    // Sets the port up and opens it, then starts the link. A port that does
    // not open is logged and leaves the link down (false).
    bool Open();
    void Close();
    // Closes and opens the port again with a fresh link; false (logged) when
    // it does not open.
    bool Reopen();
    bool IsPresent() const { return _present; }
    bool IsRunning();

    // Commands answered through the command callback (no wait).
    bool SetPowerMode(uint8_t mode);
    bool SetGain(uint8_t value);
    bool SetTuneAttributes(uint8_t a, uint8_t b, uint8_t c);
    bool SetFeature(uint32_t feature, uint8_t value);
    bool SetStatusMask(uint32_t mask);
    bool SetCategoryMode(uint8_t mode);
    bool SelectChannel(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
    // Waits for the channel the module tuned (status 0).
    bool SelectCategory(uint8_t category);
    // all: every channel (channel ignored); on: set, else clear.
    bool SetChannelAttribute(bool all, uint8_t channel, uint8_t attribute, bool on);
    // Queries answered through the query callback (no wait).
    bool QueryItem(uint8_t item);
    bool GetSignal();
    // Synchronous forms wait and return the value (-1 when they fail); the
    // asynchronous ones return 0 when queued, -1 else.
    int GetChannelAttributes(uint8_t channel, bool async);
    int GetServiceChannel(uint8_t service, bool async);
    bool BrowseChannel(uint8_t channel, uint8_t direction, uint8_t mode, uint8_t filter, bool async);
    // The channel list's length (at most 225; the list is in Info()), -1
    // when the module does not answer.
    int GetChannelList(uint8_t b, uint8_t filter);
    // The n-th category of the mask (counting set bits from 0); its channel
    // list is in Info().
    bool GetCategoryInfo(int n, uint8_t flag, CategoryInfo* out);
    // The number of categories, -1 when the module does not answer.
    int CountCategories();

    // A copy of the module status record.
    sirius::SiriusInfo Info();
    uint16_t GetLastStatus();
    uint32_t GetLastEvent();
    uint8_t GetPendingKind();
    // The time-out of each wait for an answer (tests shorten it).
    void set_response_timeout_ms(unsigned ms) { _response_timeout_ms = ms; }

    // The count of the second channel list request for the first part's last
    // channel c.
    static uint8_t rest_of_list(uint8_t c);
    // The category of the n-th set bit of mask (bit 0 of the first byte
    // first), 0 when there is none.
    static uint8_t category_of(const uint8_t mask[8], int n);

    // For diagnostics and tests: counters of the link.
    unsigned long FramesSent();

private:
    enum Thread { RX = 0, TX, EVENT, THREADS };

    static void receive_thread(void* p);
    static void send_thread(void* p);
    static void event_thread(void* p);
    void ReceiveLoop();
    void SendLoop();
    void EventLoop();
    // Waits until running (true) or stopping (false); marks the thread busy.
    bool Gate(Thread t);
    void Park();
    void Start();
    void Deliver(const sirius::SiriusEvent& event);
    void WakeSender();

    // Queues message; false when the link does not take it.
    bool Queue(const uint8_t* message, size_t length);
    bool Command(const uint8_t* message, size_t length);
    bool Query(const uint8_t* message, size_t length);
    // Up to attempts tries of queueing message and waiting for expected;
    // with need_ok the answer's status must be 0.
    bool Request(const uint8_t* message, size_t length, PendingKind kind, uint32_t expected, int attempts,
        bool need_ok = false);

    SerialDriver* _serial;
    void* _context;
    SiriusEventCallback _command;
    SiriusEventCallback _query;
    SiriusEventCallback _indication;
    bool _present;

    // The link and the status record, under _link_mutex.
    std::mutex _link_mutex;
    sirius::SiriusLink _link;
    sirius::SiriusInfo _info;

    // Thread control, under _state_mutex.
    std::mutex _state_mutex;
    std::condition_variable _state_cv;
    bool _running;
    bool _stopping;
    bool _busy[THREADS];
    bool _tx_wanted;

    // The request waiting for its answer, under _request_state.
    std::mutex _request_state;
    os::semaphore _response;
    uint32_t _last_event;
    uint16_t _last_status;
    bool _async;
    bool _waiting;
    uint32_t _expected;
    uint8_t _pending_kind;
    unsigned _response_timeout_ms;

    os::mutex _requests; // "SiriusDriver"
    os::task* _tasks[THREADS];
};

/*
 * Runs the serial link to the satellite module on three threads and offers its commands and
 * queries as calls. ReceiveLoop feeds bytes to _link, EventLoop turns its messages into events and
 * updates _info, Deliver matches them to the pending request or a callback, and SendLoop writes
 * what _link has queued. _link_mutex guards _link and _info, _request_state the request
 * bookkeeping, _state_mutex the run flags, and _requests admits one request at a time. The port is
 * opened before Start and closed after Park.
 */
#include "drivers/linux_hx700/sirius_driver.h"

#include "lib/base/byte_order.h"
#include "lib/base/serial_driver.h"
#include "os/except.h"
#include "os/log.h"
#include "os/os.h"
#include "os/task.h"

#include <chrono>
#include <errno.h>
#include <string.h>

namespace {

constexpr int kPriority = 15;
constexpr unsigned kStack = 1024;
// Also bounds how long Park has to wait for a receive thread that sits in WaitReadable.
constexpr int kReadWaitMs = 20;
constexpr int kTxWaitMs = 10;
constexpr unsigned kEventPassMs = 5;
constexpr size_t kMessagesPerPass = 2;
constexpr unsigned kThreadEndMs = 2000;
constexpr int kExceptionEvent = 6;

} // namespace

SiriusDriver::SiriusDriver(SerialDriver* serial, void* context, SiriusEventCallback command,
    SiriusEventCallback query, SiriusEventCallback indication)
    : _serial(serial)
    , _context(context)
    , _command(command)
    , _query(query)
    , _indication(indication)
    , _present(serial != nullptr)
    , _running(false)
    , _stopping(false)
    , _busy {}
    , _tx_wanted(false)
    , _response(0)
    , _last_event(0)
    , _last_status(0)
    , _async(false)
    , _waiting(false)
    , _expected(0)
    , _pending_kind(PENDING_NONE)
    , _response_timeout_ms(kResponseTimeoutMs)
    , _requests("SiriusDriver")
    , _tasks {}
{
    sirius::clear_info(&_info);
    // Without a port there are no threads, and _running stays false, so requests fail at their
    // first check.
    if (!_present)
        return;
    // The threads stop at Gate until Start sets _running, so nothing touches the port before it is
    // open.
    _tasks[RX] = new os::task(receive_thread, this, kPriority, kStack, "SIRIUSRX");
    _tasks[TX] = new os::task(send_thread, this, kPriority, kStack, "SIRIUSTX");
    _tasks[EVENT] = new os::task(event_thread, this, kPriority, kStack, "SIRIUSEVENT");
}

SiriusDriver::~SiriusDriver()
{
    if (!_present)
        return;
    Close();
    {
        std::lock_guard<std::mutex> guard(_state_mutex);
        // Set under the mutex, so that a thread between its test and its wait in Gate cannot miss
        // the wake-up.
        _stopping = true;
    }
    _state_cv.notify_all();
    // While g_pthreads_running is zero, no task is waited for and each is deleted at once.
    const bool released = __atomic_load_n(&g_pthreads_running, __ATOMIC_ACQUIRE) != 0;
    // Counted across the three threads: together they get about 2000 ms, not 2000 each.
    unsigned waited = 0;
    for (os::task*& t : _tasks) {
        while (released && !t->ended() && waited < kThreadEndMs) {
            os::sleep(1);
            ++waited;
        }
        if (released && !t->ended()) {
            os::log("SiriusDriver: thread busy at exit, left running");
            continue;
        }
        delete t;
        t = nullptr;
    }
}

bool SiriusDriver::IsRunning()
{
    std::lock_guard<std::mutex> guard(_state_mutex);
    return _running;
}

// Stops the threads' work without ending them: SendLoop and EventLoop leave their waits when
// _running falls, and each thread clears its _busy flag on return to Gate. The wait has a limit,
// so Park returns even if a thread stays stuck. A callback runs within the event thread's busy
// step; a Close or Reopen from there waits out the whole limit.
void SiriusDriver::Park()
{
    std::unique_lock<std::mutex> guard(_state_mutex);
    _running = false;
    _state_cv.notify_all();
    // A thread busy with the port finishes its step within its wait.
    _state_cv.wait_for(guard, std::chrono::milliseconds(kThreadEndMs),
        [this] { return !_busy[RX] && !_busy[TX] && !_busy[EVENT]; });
}

// Expects parked threads. _running is set last, so that their first pass finds a fresh link and no
// request left from before; the three locks are taken one after another, never nested.
void SiriusDriver::Start()
{
    {
        std::lock_guard<std::mutex> guard(_request_state);
        _pending_kind = PENDING_NONE;
        _last_event = 0;
        _last_status = 0;
    }
    {
        std::lock_guard<std::mutex> guard(_link_mutex);
        _link.initialise();
    }
    {
        std::lock_guard<std::mutex> guard(_state_mutex);
        _running = true;
    }
    _state_cv.notify_all();
}

bool SiriusDriver::Open()
{
    if (!_present)
        return false;
    // A running link is left alone; Reopen is the call that restarts one.
    if (IsRunning())
        return true;
    _serial->SetBaudRate(kSpeedIndex);
    _serial->SetDataBits(0);
    _serial->SetStopBits(0);
    _serial->SetParity(0);
    if (!_serial->Open()) {
        // The unit goes on without the radio; the controller's recovery
        // tries again.
        os::log("SiriusDriver: Open() failed, the module's link stays down");
        return false;
    }
    Start();
    return true;
}

void SiriusDriver::Close()
{
    if (!_present || !IsRunning())
        return;
    Park();
    _serial->Close();
}

bool SiriusDriver::Reopen()
{
    if (!_present)
        return false;
    // Unlike Close this does not ask whether the link runs, so it also recovers from an Open that
    // failed.
    Park();
    _serial->Close();
    // The line rests closed for a moment, so that the module sees it go.
    os::sleep(kReopenPauseMs);
    _serial->SetBaudRate(kSpeedIndex);
    _serial->SetDataBits(0);
    _serial->SetStopBits(0);
    _serial->SetParity(0);
    if (!_serial->Open()) {
        os::log("SiriusDriver: Reopen() failed, the module's link stays down");
        return false;
    }
    Start();
    return true;
}

// The loop condition of the three threads. It reports the thread idle, which may release Park,
// then sleeps until there is work or the object goes away.
bool SiriusDriver::Gate(Thread t)
{
    std::unique_lock<std::mutex> guard(_state_mutex);
    _busy[t] = false;
    _state_cv.notify_all();
    _state_cv.wait(guard, [this] { return _running || _stopping; });
    // Tested before the thread goes busy, so stopping wins even when _running is set as well.
    if (_stopping)
        return false;
    // Still under the lock that saw _running, so Park cannot clear the flag and find this thread
    // idle in between.
    _busy[t] = true;
    return true;
}

void SiriusDriver::receive_thread(void* p) { static_cast<SiriusDriver*>(p)->ReceiveLoop(); }
void SiriusDriver::send_thread(void* p) { static_cast<SiriusDriver*>(p)->SendLoop(); }
void SiriusDriver::event_thread(void* p) { static_cast<SiriusDriver*>(p)->EventLoop(); }

void SiriusDriver::ReceiveLoop()
{
    uint8_t buffer[64];
    while (Gate(RX)) {
        if (!_serial->WaitReadable(kReadWaitMs))
            continue;
        const int n = _serial->Read(buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN)
                os::sleep(kReadWaitMs); // a hung-up port: do not spin
            continue;
        }
        bool output;
        {
            std::lock_guard<std::mutex> guard(_link_mutex);
            for (int i = 0; i < n; ++i)
                _link.receive(buffer[i]);
            // Taking in bytes can leave output waiting. It is noted under the lock, but the sender
            // is woken after it, so _link_mutex and _state_mutex are not held together.
            output = _link.has_output();
        }
        if (output)
            WakeSender();
    }
}

void SiriusDriver::SendLoop()
{
    uint8_t buffer[128];
    bool failed = false;
    while (Gate(TX)) {
        size_t n;
        {
            std::lock_guard<std::mutex> guard(_link_mutex);
            // Copied out under the lock and written without it, so a slow port does not hold up
            // the receiver or a caller's request.
            n = _link.take_output(buffer, sizeof buffer);
        }
        if (n == 0) {
            std::unique_lock<std::mutex> guard(_state_mutex);
            // _tx_wanted keeps a wake-up that came after take_output found nothing. The timeout
            // makes the sender look again after 10 ms even without one.
            _state_cv.wait_for(guard, std::chrono::milliseconds(kTxWaitMs), [this] { return _tx_wanted || !_running; });
            _tx_wanted = false;
            continue;
        }
        const bool ok = _serial->Write(buffer, static_cast<unsigned int>(n)) == static_cast<int>(n);
        // One log line for a run of failures; a write that succeeds arms it again.
        if (!ok && !failed)
            os::log("SiriusDriver: write to the module failed");
        failed = !ok;
    }
}

void SiriusDriver::EventLoop()
{
    unsigned pass = 0;
    while (Gate(EVENT)) {
        {
            std::unique_lock<std::mutex> guard(_state_mutex);
            // This wait sets the pace of the loop; Park cuts it short.
            _state_cv.wait_for(guard, std::chrono::milliseconds(kEventPassMs), [this] { return !_running; });
            if (!_running)
                continue;
        }
        sirius::SiriusEvent events[kMessagesPerPass];
        size_t n;
        bool output;
        {
            std::lock_guard<std::mutex> guard(_link_mutex);
            // Passes are about 5 ms apart, so the link's timer ticks about every 10 ms.
            if (++pass % 2 == 0)
                _link.tick();
            // Updates _info under the same lock, so the data of an answer is in place before
            // Deliver reports it.
            n = sirius::dispatch_waiting(&_link, &_info, events, kMessagesPerPass);
            output = _link.has_output();
        }
        if (output)
            WakeSender();
        // Delivered with _link_mutex released, so a callback may call Info and other methods that
        // take it. Events with code 0 have nothing to report.
        for (size_t i = 0; i < n; ++i) {
            if (events[i].code)
                Deliver(events[i]);
        }
    }
}

// Decides under _request_state who gets the event, and calls back after releasing it, so that a
// callback can look at the request state. This thread also wakes waiting requests: a callback must
// not make one, because its answer could not be delivered until the callback returned.
void SiriusDriver::Deliver(const sirius::SiriusEvent& e)
{
    SiriusEventCallback call = nullptr;
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(_request_state);
        // Only an answer carries a status; an indication keeps the last one.
        if (e.response)
            _last_status = e.status;
        const uint32_t cls = e.code & sirius::EVENT_CLASS_MASK;
        // A request that waits takes only the answer it waits for: a late
        // answer to an earlier one neither completes nor disturbs it.
        const bool awaited = _waiting && e.code == _expected;
        // With no request waiting both flags are false, and the answer is matched by its class and
        // _pending_kind alone.
        const bool stale = _waiting && e.code != _expected;
        switch (cls) {
        case sirius::EVENT_CLASS_COMMAND_POST:
            // A command's answer goes to the callback even when a waiting request is woken by it.
            if (_pending_kind == PENDING_COMMAND && !stale) {
                _pending_kind = PENDING_NONE;
                post = awaited;
                call = _command;
            }
            break;
        case sirius::EVENT_CLASS_QUERY_POST:
            if (_pending_kind == PENDING_QUERY && !stale) {
                _pending_kind = PENDING_NONE;
                // A query's answer has one receiver: the callback if it was asked for
                // asynchronously, otherwise the waiting request.
                if (_async)
                    call = _query;
                else
                    post = awaited;
            }
            break;
        // Wakes a waiting request without a callback and leaves _pending_kind as it is.
        case sirius::EVENT_CLASS_POST:
            post = awaited;
            break;
        case sirius::EVENT_CLASS_COMMAND:
            // This class does not complete a waiting request, so it is passed over while one
            // waits.
            if (_pending_kind == PENDING_COMMAND && !_waiting) {
                _pending_kind = PENDING_NONE;
                call = _command;
            }
            break;
        case sirius::EVENT_CLASS_QUERY:
            if (_pending_kind == PENDING_QUERY && !_waiting) {
                _pending_kind = PENDING_NONE;
                call = _query;
            }
            break;
        // Indications are not answers: they go out whatever request is pending.
        case sirius::EVENT_CLASS_INDICATION:
            call = _indication;
            break;
        default:
            global_except_handler(kExceptionEvent, "void sirius_got_packet(int, void*)", __LINE__);
        }
        if (post) {
            _last_event = e.code;
            // Cleared together with the post, so a repeated answer does not post a second time.
            _waiting = false;
            _response.post();
        }
    }
    if (call) {
        // The callback gets its own copy of the argument, valid during the call, or null when the
        // event carries none.
        uint8_t arg[sizeof e.arg];
        memcpy(arg, e.arg, sizeof arg);
        call(_context, e.code, e.arg_length ? arg : nullptr);
    }
}

// Hands one message to the link. False means the link did not take it; true says nothing yet about
// the module's answer.
bool SiriusDriver::Queue(const uint8_t* message, size_t length)
{
    bool queued;
    {
        std::lock_guard<std::mutex> guard(_link_mutex);
        queued = _link.send(kModule, message, length);
    }
    if (queued)
        WakeSender();
    return queued;
}

void SiriusDriver::WakeSender()
{
    {
        std::lock_guard<std::mutex> guard(_state_mutex);
        // Set under the mutex the sender waits with; a notify alone could fall between its test
        // and its wait.
        _tx_wanted = true;
    }
    _state_cv.notify_all();
}

// Sends without waiting: true means queued, and the answer comes through the command callback.
// There is one pending slot, so a following Command or Query replaces this one.
bool SiriusDriver::Command(const uint8_t* message, size_t length)
{
    if (!IsRunning())
        return false;
    // Request holds this through its attempts, so a Command or Query may block here until that
    // request is done.
    os::mutex_guard requests(_requests);
    {
        std::lock_guard<std::mutex> guard(_request_state);
        // Noted before the message is queued, or a quick answer would find nothing pending and be
        // dropped.
        _pending_kind = PENDING_COMMAND;
        _waiting = false;
    }
    return Queue(message, length);
}

bool SiriusDriver::Query(const uint8_t* message, size_t length)
{
    if (!IsRunning())
        return false;
    os::mutex_guard requests(_requests);
    {
        std::lock_guard<std::mutex> guard(_request_state);
        _pending_kind = PENDING_QUERY;
        // Sends the answer to the query callback rather than to a waiting request.
        _async = true;
        _waiting = false;
    }
    return Queue(message, length);
}

// Sends a message and waits for the event expected, repeating both up to attempts times. With 3
// attempts and no answer the caller is held for about three response timeouts. A refused message
// uses up an attempt too.
bool SiriusDriver::Request(const uint8_t* message, size_t length, PendingKind kind, uint32_t expected, int attempts,
    bool need_ok)
{
    if (!IsRunning())
        return false;
    os::mutex_guard requests(_requests);
    int busy = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        {
            // Ready to take the answer before the frame can go out.
            std::lock_guard<std::mutex> guard(_request_state);
            // An answer that came just as the last wait timed out may have left a post; it would
            // end the new wait at once.
            while (_response.try_wait()) {
            }
            _last_event = 0;
            _expected = expected;
            _pending_kind = kind;
            _async = false;
            _waiting = true;
        }
        if (!Queue(message, length)) {
            {
                std::lock_guard<std::mutex> guard(_request_state);
                _waiting = false;
            }
            os::sleep(kBusyRetryMs);
            // The second refusal starts the link afresh, once per call. With 2 attempts none is
            // left after that, so the next request is the first to gain from it.
            if (++busy == 2) {
                std::lock_guard<std::mutex> guard(_link_mutex);
                _link.initialise();
            }
            continue;
        }
        // Waits without _request_state, which Deliver needs in order to post.
        const bool answered = _response.wait(_response_timeout_ms);
        std::lock_guard<std::mutex> guard(_request_state);
        _waiting = false;
        // With need_ok an answer whose status is not 0 counts as a failure, and the message is
        // sent again while attempts remain.
        if (answered && _last_event == expected && (!need_ok || _last_status == 0))
            return true;
    }
    return false;
}

// Like the other setters built on Command, this returns true once the message is queued, not when
// the module has accepted it.
bool SiriusDriver::SetPowerMode(uint8_t mode)
{
    const uint8_t m[] = { 0x00, sirius::CMD_SET_POWER_MODE, mode };
    return Command(m, sizeof m);
}

bool SiriusDriver::SetGain(uint8_t value)
{
    const uint8_t m[] = { 0x00, sirius::CMD_SET_GAIN, value };
    return Command(m, sizeof m);
}

bool SiriusDriver::SetTuneAttributes(uint8_t a, uint8_t b, uint8_t c)
{
    const uint8_t m[] = { 0x00, sirius::CMD_SET_TUNE_ATTRIBUTES, a, b, c };
    return Command(m, sizeof m);
}

bool SiriusDriver::SetFeature(uint32_t feature, uint8_t value)
{
    // Seven bytes: two of header, the feature big-endian at 2 to 5, the value at 6.
    uint8_t m[7] = { 0x00, sirius::CMD_SET_FEATURE };
    put_be32(m + 2, feature);
    m[6] = value;
    return Command(m, sizeof m);
}

bool SiriusDriver::SetStatusMask(uint32_t mask)
{
    uint8_t m[6] = { 0x00, sirius::CMD_SET_STATUS_MASK };
    put_be32(m + 2, mask);
    return Command(m, sizeof m);
}

bool SiriusDriver::SetCategoryMode(uint8_t mode)
{
    const uint8_t m[] = { 0x00, sirius::CMD_SET_CATEGORY_MODE, mode };
    return Command(m, sizeof m);
}

bool SiriusDriver::SelectChannel(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t m[] = { 0x00, sirius::CMD_SELECT_CHANNEL, a, b, c, d };
    return Command(m, sizeof m);
}

// Waits for the module's confirmation and, unlike SetChannelAttribute, also requires status 0, so
// a refusal is tried again up to three times in all.
bool SiriusDriver::SelectCategory(uint8_t category)
{
    {
        std::lock_guard<std::mutex> guard(_link_mutex);
        _info.status = 0;
    }
    const uint8_t m[] = { 0x00, sirius::CMD_SELECT_CATEGORY, category, 0, 0, 0 };
    return Request(m, sizeof m, PENDING_COMMAND, sirius::EVENT_CATEGORY_SELECTED, 3, true);
}

bool SiriusDriver::SetChannelAttribute(bool all, uint8_t channel, uint8_t attribute, bool on)
{
    // When all is set the channel is sent as 0, whatever the caller passed.
    const uint8_t m[] = { 0x00, sirius::CMD_SET_CHANNEL_ATTRIBUTE, static_cast<uint8_t>(all ? 1 : 0),
        static_cast<uint8_t>(all ? 0 : channel), attribute, static_cast<uint8_t>(on ? 1 : 0) };
    return Request(m, sizeof m, PENDING_COMMAND, sirius::EVENT_CHANNEL_ATTRIBUTE_SET, 3);
}

bool SiriusDriver::QueryItem(uint8_t item)
{
    const uint8_t m[] = { 0x40, 0x16, item };
    return Query(m, sizeof m);
}

bool SiriusDriver::GetSignal()
{
    const uint8_t m[] = { 0x40, 0x18 };
    return Query(m, sizeof m);
}

// The result depends on async: 0 then means just that the query is queued, and the attribute comes
// by the callback. Otherwise it is the attribute itself. -1 is failure in both cases.
int SiriusDriver::GetChannelAttributes(uint8_t channel, bool async)
{
    const uint8_t m[] = { 0x40, 0x06, channel };
    if (async)
        return Query(m, sizeof m) ? 0 : -1;
    if (!Request(m, sizeof m, PENDING_QUERY, sirius::EVENT_CHANNEL_ATTRIBUTES, 3))
        return -1;
    std::lock_guard<std::mutex> guard(_link_mutex);
    return _info.channel_attribute;
}

// Returns as GetChannelAttributes does: the channel when it waits, 0 for queued when async, -1 on
// failure.
int SiriusDriver::GetServiceChannel(uint8_t service, bool async)
{
    const uint8_t m[] = { 0x40, 0x0C, service };
    if (async)
        return Query(m, sizeof m) ? 0 : -1;
    if (!Request(m, sizeof m, PENDING_QUERY, sirius::EVENT_SERVICE_CHANNEL, 3))
        return -1;
    std::lock_guard<std::mutex> guard(_link_mutex);
    return _info.service_channel;
}

bool SiriusDriver::BrowseChannel(uint8_t channel, uint8_t direction, uint8_t mode, uint8_t filter, bool async)
{
    const uint8_t m[] = { 0x40, 0x08, channel, direction, mode, filter };
    if (async)
        return Query(m, sizeof m);
    // The waiting form leaves its result in _info, where the caller gets it through Info.
    return Request(m, sizeof m, PENDING_QUERY, sirius::EVENT_BROWSE, 2);
}

// Gives the count to ask for in the second list request. From 30 it is 194, from 224 it is 0, from
// 225 it is 31 and from 255 it is 1.
uint8_t SiriusDriver::rest_of_list(uint8_t c)
{
    // Channels from c up to 224; above it, the ones left up to 255 (the
    // count never wraps).
    return static_cast<uint8_t>(c <= 224 ? 224 - c : 256 - c);
}

// Fetches the list in up to two parts and returns the number of entries, which stay in _info; -1
// means that no list came. An empty list gives 0.
int SiriusDriver::GetChannelList(uint8_t b, uint8_t filter)
{
    {
        std::lock_guard<std::mutex> guard(_link_mutex);
        // Marks the list as absent before asking, so that an answer without one can be told from
        // an empty list.
        _info.list_length = sirius::kNoList;
    }
    const uint8_t first[] = { 0x40, 0x0B, 0, b, kListFirstPart, filter };
    if (!Request(first, sizeof first, PENDING_QUERY, sirius::EVENT_CHANNEL_LIST, 2))
        return -1;
    uint32_t length;
    uint8_t c;
    {
        std::lock_guard<std::mutex> guard(_link_mutex);
        length = _info.list_length;
        // A first part that is exactly full may have more behind it, and its last entry is where
        // the second request starts. A shorter one is complete.
        c = length == kListFirstPart ? _info.list[kListFirstPart - 1] : 0;
    }
    if (length == sirius::kNoList)
        return -1;
    if (length == kListFirstPart) {
        const uint8_t rest[] = { 0x40, 0x0B, c, b, rest_of_list(c), filter };
        // Losing the second part is not an error for the caller: the count is what _info holds
        // afterwards.
        if (!Request(rest, sizeof rest, PENDING_QUERY, sirius::EVENT_CHANNEL_LIST, 2))
            os::log("SiriusDriver: the rest of the channel list did not come");
        std::lock_guard<std::mutex> guard(_link_mutex);
        length = _info.list_length;
    }
    // Limited to the size of the list array, so the caller can use the count as an index bound.
    return static_cast<int>(length < sirius::kListSize ? length : sirius::kListSize);
}

// Finds the n-th set bit, counting from 0 and from the lowest bit of byte 0. With 0x05 in byte 0
// and 0x01 in byte 1, n of 0, 1 and 2 give categories 0, 2 and 8. An n past the last set bit gives
// 0, which looks the same as category 0.
uint8_t SiriusDriver::category_of(const uint8_t mask[8], int n)
{
    int seen = 0;
    for (int bit = 0; bit < 64; ++bit) {
        if (mask[bit / 8] & (1u << (bit % 8))) {
            if (seen == n)
                return static_cast<uint8_t>(bit);
            ++seen;
        }
    }
    return 0;
}

// n is a position among the categories present, not a category number. It is looked up in the mask
// in _info, so CountCategories has to come first to fetch that. On failure out is left as it was.
bool SiriusDriver::GetCategoryInfo(int n, uint8_t flag, CategoryInfo* out)
{
    uint8_t category;
    {
        std::lock_guard<std::mutex> guard(_link_mutex);
        category = category_of(_info.category_mask, n);
    }
    const uint8_t m[] = { 0x40, 0x0F, category, flag };
    if (!Request(m, sizeof m, PENDING_QUERY, sirius::EVENT_CATEGORY_INFO, 3))
        return false;
    std::lock_guard<std::mutex> guard(_link_mutex);
    memcpy(out->name, _info.category, sizeof out->name);
    out->number = _info.category_number;
    // The marker for no list must not reach the caller as a count.
    out->count = _info.list_length == sirius::kNoList ? 0 : _info.list_length;
    return true;
}

// Fetches the category mask and counts its bits: 0x05 and 0x01 give 3, so GetCategoryInfo then
// takes n from 0 to 2. -1 when no answer came.
int SiriusDriver::CountCategories()
{
    const uint8_t m[] = { 0x40, 0x3C };
    if (!Request(m, sizeof m, PENDING_QUERY, sirius::EVENT_CATEGORY_MASK, 3))
        return -1;
    std::lock_guard<std::mutex> guard(_link_mutex);
    int count = 0;
    for (uint8_t b : _info.category_mask)
        count += __builtin_popcount(b);
    return count;
}

// Returns a copy made under the lock, so its fields belong together even while new events arrive.
sirius::SiriusInfo SiriusDriver::Info()
{
    std::lock_guard<std::mutex> guard(_link_mutex);
    return _info;
}

// Status of the latest answer; indications leave it, and Start sets it to 0.
uint16_t SiriusDriver::GetLastStatus()
{
    std::lock_guard<std::mutex> guard(_request_state);
    return _last_status;
}

// The event that last completed a waiting request. It is 0 while a new attempt waits, and answers
// that go just to a callback do not change it.
uint32_t SiriusDriver::GetLastEvent()
{
    std::lock_guard<std::mutex> guard(_request_state);
    return _last_event;
}

uint8_t SiriusDriver::GetPendingKind()
{
    std::lock_guard<std::mutex> guard(_request_state);
    return _pending_kind;
}

unsigned long SiriusDriver::FramesSent()
{
    std::lock_guard<std::mutex> guard(_link_mutex);
    return _link.frames_sent();
}

/*
 * Turns one iPod's packets into connection, play and seek state, and turns user commands into
 * play-control codes chosen from that state. Received packets enter at rx_iAp, Dispatch hands them
 * to a lingo handler by lingo number, and play reports arrive in OnPlayStatus and
 * OnPlayStatusChange. There the selected flag decides whether a playing iPod gets an audio stream
 * or is paused. Status requests are throttled by a time stamp, a timer and a pending-command flag
 * that work together. User commands do nothing until the state is READY, and a power change closes
 * the link and later rebuilds it.
 */
#include "project/server/ipod_state_machine.h"

#include "drivers/linux_hx700/bmp_linux.h"
#include "drivers/linux_hx700/ipod_usb_linux.h"
#include "lib/base/ipod_audio_driver.h"
#include "lib/base/singleton.h"
#include "lib/base/timed_callback_manager.h"
#include "os/log.h"
#include "os/paths.h"
#include "project/server/lingo_extended.h"
#include "project/server/lingo_general.h"

#include <stdio.h>
#include <string.h>

namespace {

const char kCardIdPath[] = "/proc/asound/card1/id";

} // namespace

IpodStateMachine::IpodStateMachine(const char* path, IpodMachineOwner* owner)
    : IpodStateMachine(path, owner, new IpodUSBLinux(path))
{
}

IpodStateMachine::IpodStateMachine(const char* path, IpodMachineOwner* owner, IpodInterfaceDriver* transport)
    : _name(path)
    , _connect_state(IPOD_CONNSTATE_NONE)
    , _transport(transport)
    , _owner(owner)
    , _general(nullptr)
    , _extended(nullptr)
    , _audio(nullptr)
    , _play_state(IPOD_PLAYSTATE_STOPPED)
    , _seek_state(IPOD_SEEKSTATE_NORMAL)
    , _sample_rate(0)
    , _selected(false)
    , _seeking(false)
    , _command_pending(false)
    , _poll_deferred(false)
    , _last_command(0)
    , _last_status_time(0)
    , _status_seen(false)
    , _audio_card_name("iPod")
    , _use_transaction_ids(false)
    , _next_transaction_id(1)
    , _ipod_transaction_id(0)
    , _link_down(false)
    , _logged_audio(false)
    , _mutex("ipod machine")
    , _status_timer(kStatusTimerId, kStatusInterval, false, "iPod status timer")
{
    // The handlers must exist before StartRx, since packets may arrive from then on and Dispatch
    // drops them while _general is null.
    CreateLingoes();
    _transport->StartRx(this, rx_iAp);
    _status_timer += this;
}

IpodStateMachine::~IpodStateMachine()
{
    _status_timer.stop_locked();
    StopAudio();
    delete _audio;
    _audio = nullptr;
    // The transport first: its receive thread ends before the lingoes go.
    DestroyLink();
}

void IpodStateMachine::CreateLingoes()
{
    _general = new LingoGeneral(this, _transport);
    _extended = new LingoExtended(this, _transport, new BmpLinux);
}

void IpodStateMachine::DestroyLink()
{
    delete _transport;
    _transport = nullptr;
    delete _extended;
    _extended = nullptr;
    delete _general;
    _general = nullptr;
}

void IpodStateMachine::SetAudioDriver(IpodAudioDriver* audio)
{
    // Takes ownership and deletes the previous driver first, so the argument must be another
    // object or nullptr.
    delete _audio;
    _audio = audio;
}

bool IpodStateMachine::start(const char* accessory_name)
{
    // Stored before the connection check, so that OnPowerChange can identify with this name later
    // even when this call returns false.
    _accessory_name = accessory_name;
    if (!_transport || !_transport->IsConnected())
        return false;
    _general->SetProductName(accessory_name);
    _general->SetIdentStep(LingoGeneral::IDENT_START);
    return true;
}

void IpodStateMachine::rx_iAp(void* machine, const uint8_t* packet, uint32_t length)
{
    static_cast<IpodStateMachine*>(machine)->Dispatch(packet, length);
}

void IpodStateMachine::Dispatch(const uint8_t* packet, uint32_t length)
{
    if (length < 5 || !_general)
        return;
    // A nonzero packet[1] is a one-byte length with the lingo right after it, at index 2. Zero
    // announces a two-byte length in packet[2] and packet[3], which moves the lingo to index 4.
    // The minimum length of 5 above keeps both positions readable.
    const uint8_t lingo = packet[packet[1] != 0 ? 2 : 4];
    switch (lingo) {
    case 0x00:
        _general->Receive(packet, length);
        break;
    case 0x04:
        _extended->Receive(packet, length);
        break;
    case 0x0A:
        if (!_logged_audio)
            os::log("> digital audio lingo not handled, packets dropped");
        _logged_audio = true;
        break;
    default:
        break;
    }
}

void IpodStateMachine::SetConnectState(int state)
{
    // Stored before the calls below, because the owner may send commands from OnIpodReady and
    // those test for READY.
    _connect_state = state;
    switch (state) {
    case IPOD_CONNSTATE_ACCEPTED:
        _general->RequestRemoteUiMode();
        break;
    case IPOD_CONNSTATE_REMOTE_UI:
        PollPlayStatus();
        if (!_general->NameKnown())
            _general->RequestName();
        break;
    case IPOD_CONNSTATE_READY:
        if (_owner)
            _owner->OnIpodReady(this);
        _extended->OnReady();
        break;
    default:
        break;
    }
    // NONE and IDENTIFYING stay silent; REJECTED (6) also passes this test, so the owner hears of
    // a refusal.
    if (state >= IPOD_CONNSTATE_ACCEPTED)
        PostUpdate(kUpdateStatus);
}

const char* IpodStateMachine::GetIpodName()
{
    return _general ? _general->GetName() : "iPod";
}

uint32_t IpodStateMachine::Now()
{
    return singleton<timed_callback_manager>::instance()->now();
}

void IpodStateMachine::SetLastStatusTime()
{
    _last_status_time = Now();
    _status_seen = true;
}

void IpodStateMachine::PollPlayStatus()
{
    // Within 1000 ticks of the last status the timer is started instead, and its event calls this
    // method again. The unsigned subtraction survives a clock wrap: last 0xFFFFFF00 and now 0x100
    // give 512, still inside the interval. _status_seen lets the first poll through, when no time
    // has been recorded yet.
    if (_status_seen && Now() - _last_status_time < kStatusInterval) {
        if (!_status_timer.is_running())
            _status_timer.start();
        return;
    }
    // While a command is pending the poll is only remembered. Several deferred polls collapse into
    // one request, which ClearCommandPending sends without testing the interval again.
    if (_command_pending) {
        _poll_deferred = true;
        return;
    }
    if (_extended)
        _extended->RequestPlayStatus();
}

void IpodStateMachine::ClearCommandPending()
{
    _command_pending = false;
    if (_poll_deferred) {
        _poll_deferred = false;
        if (_extended)
            _extended->RequestPlayStatus();
    }
}

void IpodStateMachine::handle_timer_event(timer_event_args* args)
{
    if (args->get_id() == kStatusTimerId)
        PollPlayStatus();
}

void IpodStateMachine::ReadCardName()
{
    FILE* f = fopen(os::fixed_path(kCardIdPath).c_str(), "r");
    if (!f) {
        os::log("Client:: Failed to read usb audio name");
        strcpy(_audio_card_name, "iPod");
    } else {
        // Same size as the member and zero-filled, so the memcpy below copies a terminated string
        // of at most 99 characters. If the file opens but yields no line, the previous name stays.
        char line[sizeof _audio_card_name] = {};
        if (fgets(line, sizeof line, f)) {
            line[strcspn(line, "\r\n")] = 0;
            memcpy(_audio_card_name, line, sizeof line);
        }
        fclose(f);
    }
    os::log("> USB Audio name:%s", _audio_card_name);
}

void IpodStateMachine::StartAudio(const char* forced_log)
{
    // A running stream is left alone, so repeated PLAYING reports do not restart it.
    if (!_audio || _audio->IsRunning())
        return;
    if (_sample_rate == 0) {
        os::log("%s", forced_log);
        _sample_rate = kDefaultRate;
    }
    ReadCardName();
    _audio->SetStream(_sample_rate, 0, 0, _audio_card_name);
}

void IpodStateMachine::StopAudio()
{
    // A rate of 0 is how the driver is told to stop.
    if (_audio && _audio->IsRunning())
        _audio->SetStream(0, 0, 0, nullptr);
}

// Handles the answer to a status request. The state is stored first because Pause sends nothing
// unless _play_state is PLAYING. Before READY only the state and the timer change, with no audio
// and no update.
void IpodStateMachine::OnPlayStatus(uint32_t, uint32_t, int state)
{
    _play_state = state;
    _status_timer.stop_locked();
    if (_connect_state != IPOD_CONNSTATE_READY)
        return;
    if (!_selected) {
        StopAudio();
        if (_play_state == IPOD_PLAYSTATE_PLAYING)
            Pause();
    } else if (_play_state == IPOD_PLAYSTATE_PLAYING) {
        StartAudio("Server:: 1) Forcing ipod rate to 44.1kHz");
    }
    PostUpdate(kUpdateStatus);
}

void IpodStateMachine::OnPlayStatusChange(int type, uint32_t value)
{
    int code = kUpdateStatus;
    switch (type) {
    case 0:
        os::log("> _play_state = IPOD_PLAYSTATE_STOPPED");
        _play_state = IPOD_PLAYSTATE_STOPPED;
        break;
    case 4:
        // A position report while the state is not PLAYING means the stored state may be stale, so
        // the real status is requested.
        if (_play_state != IPOD_PLAYSTATE_PLAYING) {
            os::log("> Get correct play status");
            PollPlayStatus();
        }
        code = kUpdatePosition;
        break;
    case 6:
        switch (value) {
        case 2:
            os::log("> IPOD_PLAYSTATE_STOPPED");
            _play_state = IPOD_PLAYSTATE_STOPPED;
            StopAudio();
            break;
        case 5:
            os::log("> IPOD_SEEKSTATE_FF");
            _seek_state = IPOD_SEEKSTATE_FF;
            break;
        case 6:
            os::log("> IPOD_SEEKSTATE_REW");
            _seek_state = IPOD_SEEKSTATE_REW;
            break;
        case 7:
            os::log("> IPOD_SEEKSTATE_NORMAL");
            _seek_state = IPOD_SEEKSTATE_NORMAL;
            break;
        case 11:
            os::log("> IPOD_PLAYSTATE_PAUSED");
            _play_state = IPOD_PLAYSTATE_PAUSED;
            StopAudio();
            break;
        case 10:
            os::log("> IPOD_PLAYSTATE_PLAYING");
            _play_state = IPOD_PLAYSTATE_PLAYING;
            if (_selected) {
                StartAudio("Server:: 2) Forcing ipod rate to 44.1kHz");
            } else {
                // An iPod that is not selected may not keep playing; Pause takes effect because
                // _play_state was set to PLAYING above.
                StopAudio();
                Pause();
            }
            break;
        default:
            os::log("> Play state error:0x%02X", value);
            // An unknown value changes nothing, so no update is posted.
            return;
        }
        break;
    default:
        break;
    }
    if (_selected)
        PostUpdate(code);
}

// Picks the command from the play state: stopped starts the current selection, playing ends a
// running seek with code 7 or is ignored, and paused sends code 1, the same code Pause uses.
void IpodStateMachine::Play()
{
    if (_connect_state != IPOD_CONNSTATE_READY)
        return;
    _last_command = IPOD_PLAYSTATE_PLAYING;
    switch (_play_state) {
    case IPOD_PLAYSTATE_STOPPED:
        _extended->PlayCurrentSelection(0xFFFFFFFF);
        break;
    case IPOD_PLAYSTATE_PLAYING:
        if (_seeking)
            _extended->PlayControl(7);
        else
            os::log("> Play ignored");
        break;
    default:
        _extended->PlayControl(1);
        break;
    }
}

void IpodStateMachine::Pause()
{
    if (_connect_state != IPOD_CONNSTATE_READY)
        return;
    _last_command = IPOD_PLAYSTATE_PAUSED;
    // Code 1 toggles between playing and paused, so sending it in another state could start
    // playback instead.
    if (_play_state == IPOD_PLAYSTATE_PLAYING)
        _extended->PlayControl(1);
}

void IpodStateMachine::Next()
{
    if (_connect_state != IPOD_CONNSTATE_READY)
        return;
    // Playback is resumed first, then the skip follows: a paused iPod with extended notifications
    // and no seek gets 1, then 8. During a seek, code 7 ends the seek in place of a skip.
    if (_play_state != IPOD_PLAYSTATE_PLAYING)
        _extended->PlayControl(1);
    _extended->PlayControl(_seek_state != IPOD_SEEKSTATE_NORMAL ? 7 : _extended->ExtendedNotifications() ? 8 : 3);
}

void IpodStateMachine::Previous()
{
    if (_connect_state != IPOD_CONNSTATE_READY)
        return;
    if (_play_state != IPOD_PLAYSTATE_PLAYING)
        _extended->PlayControl(1);
    _extended->PlayControl(_seek_state != IPOD_SEEKSTATE_NORMAL ? 7 : _extended->ExtendedNotifications() ? 9 : 4);
}

void IpodStateMachine::StartFastForward()
{
    if (_connect_state != IPOD_CONNSTATE_READY)
        return;
    _extended->PlayControl(5);
    // Set at once, without waiting for the iPod's report. _seek_state also follows those reports,
    // while _seeking marks only seeks started by a user command.
    _seek_state = IPOD_SEEKSTATE_FF;
    _seeking = true;
}

void IpodStateMachine::StartRewind()
{
    if (_connect_state != IPOD_CONNSTATE_READY)
        return;
    _extended->PlayControl(6);
    _seek_state = IPOD_SEEKSTATE_REW;
    _seeking = true;
}

void IpodStateMachine::EndSeek()
{
    if (_connect_state == IPOD_CONNSTATE_READY && _play_state != IPOD_PLAYSTATE_STOPPED && _seeking) {
        _extended->PlayControl(7);
        _seek_state = IPOD_SEEKSTATE_NORMAL;
        PostUpdate(kUpdateStatus);
    }
    // Cleared even when no command could be sent, so a lost link or a stop does not leave a seek
    // marked as running.
    _seeking = false;
}

// Selecting starts no stream here; StartAudio runs when a later report says PLAYING. Deselecting
// stops the stream at once.
void IpodStateMachine::SetSelected(bool on)
{
    _selected = on;
    if (!on)
        StopAudio();
    if (_extended)
        _extended->SetSelected(on);
}

// Repeats the constructor's order, handlers before StartRx, and succeeds when StartRx returns 0.
// It creates an IpodUSBLinux even if the first transport was passed in.
bool IpodStateMachine::OpenLink()
{
    _transport = new IpodUSBLinux(_name.c_str());
    CreateLingoes();
    return _transport->StartRx(this, rx_iAp) == 0;
}

void IpodStateMachine::OnPowerChange(int state)
{
    if (state != 1) {
        if (_link_down)
            return;
        _link_down = true;
        // Must come before Close and before the state is reset, since Pause needs both an open
        // link and READY.
        if (_selected && _connect_state == IPOD_CONNSTATE_READY)
            Pause();
        if (_transport)
            _transport->Close();
        StopAudio();
        _status_timer.stop_locked();
        // Assigned directly and posted by hand, because SetConnectState sends no update for NONE.
        _connect_state = IPOD_CONNSTATE_NONE;
        PostUpdate(kUpdateStatus);
        return;
    }
    if (!_link_down)
        return;
    _link_down = false;
    // The handlers hold the old transport, so all three objects are replaced together before
    // identification starts again.
    DestroyLink();
    if (OpenLink())
        start(_accessory_name.c_str());
}

void IpodStateMachine::SetUseTransactionIds(bool on)
{
    // Numbering restarts at 0 only on the change from off to on; switching on again keeps the
    // running count.
    if (on && !_use_transaction_ids)
        _next_transaction_id = 0;
    _use_transaction_ids = on;
}

uint16_t IpodStateMachine::TakeTransactionId()
{
    const uint16_t id = _next_transaction_id;
    // Wraps from 65535 to 0.
    _next_transaction_id = static_cast<uint16_t>(id + 1);
    return id;
}

void IpodStateMachine::PostUpdate(int code)
{
    if (_owner)
        _owner->OnIpodUpdate(this, code);
}

void IpodStateMachine::OnArtwork(const uint8_t* packet, uint32_t length)
{
    if (_owner)
        _owner->OnIpodArtwork(this, packet, length);
}

void IpodStateMachine::OnPreferenceAcked(uint8_t pref_class)
{
    if (_owner)
        _owner->OnIpodPreferenceAcked(this, pref_class);
}

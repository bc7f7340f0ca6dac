/*
 * Holds at most one iPod state machine, made through a factory when a USB add event arrives and
 * deleted when the removal of the same path arrives. Preferences and modes are kept here whether
 * or not there is a machine: a setter stores the value and pushes it on if it can. When the
 * machine reports ready, OnIpodReady() sends the first preference and the stored modes, and the
 * acknowledgements then pull out further preferences one by one. Track queries go straight to the
 * machine's extended lingo, and a null machine gives empty results.
 */
#include "project/server/ipods_controller.h"

#include "os/log.h"
#include "project/server/lingo_extended.h"
#include "project/server/lingo_general.h"

#include <string.h>

namespace {

IpodStateMachine* make_machine(const char* path, IpodMachineOwner* owner)
{
    return new IpodStateMachine(path, owner);
}

} // namespace

// A null factory falls back to make_machine, so handle_usb_event() can call _factory without a
// check. The settings belong to the controller, so they outlive a machine that is removed.
IpodsController::IpodsController(machine_factory factory)
    : _factory(factory ? factory : make_machine)
    , _ipod_count(0)
    , _machine(nullptr)
    , _accessory_name("Stereo")
    , _class0(1)
    , _class1(1)
    , _class2(0)
    , _class8(1)
    , _class9(0)
    , _class10(1)
    , _class12(1)
    , _artwork_wanted(1)
    , _prefs_changed(false)
    , _shuffle(0)
    , _repeat(0)
{
}

IpodsController::~IpodsController()
{
    delete _machine;
}

// Matches the text of the path, not the pointer, and returns null for an empty slot as well as for
// another path.
IpodStateMachine* IpodsController::Find(const char* path)
{
    if (!_machine)
        return nullptr;
    os::log("> findContext %s = %s", path, _machine->name().c_str());
    return _machine->name() == path ? _machine : nullptr;
}

void IpodsController::handle_usb_event(usb_event_args* args)
{
    if (!args->is_ipod())
        return;
    const char* path = args->get_path();
    if (args->is_added()) {
        // The count is raised after start() succeeds, so it is 0 or 1. kAdded goes out below for a
        // refused or failed iPod too, so a listener has to look at GetIpodCount() for the outcome.
        if (_ipod_count != 0) {
            os::log("> IpodsController: Max iPod exceeded: %d failed to add %s", static_cast<int>(_ipod_count), path);
        } else {
            IpodStateMachine* machine = _factory(path, this);
            // Set before start(), but GetIpod() still returns null until the count is raised, so
            // nobody gets a half-started machine by index.
            _machine = machine;
            if (machine->start(_accessory_name)) {
                ++_ipod_count;
                os::log("> IpodsController: added %s", path);
            } else {
                // Nothing to talk to: the slot is left empty.
                _machine = nullptr;
                delete machine;
                os::log("> IpodsController: failed to add %s", path);
            }
        }
        NotifyUpdate(kAdded);
        return;
    }
    // Only the machine of this path goes: a refused second iPod's removal
    // keeps the first.
    if (IpodStateMachine* found = Find(path)) {
        // Slot and count are cleared before the delete, so a caller that runs during it, for
        // example while a destructor gives up the global lock, finds no iPod instead of a dying
        // one.
        _machine = nullptr;
        _ipod_count = 0;
        delete found;
        os::log("> Removed ipod count:%d", static_cast<int>(_ipod_count));
    }
    // Always, and without a pointer to what is gone: the server answers
    // the daemon on it.
    NotifyUpdate(kRemoved);
}

bool IpodsController::IsConnected(IpodStateMachine* m) const
{
    return m && m->GetConnectState() == IpodStateMachine::IPOD_CONNSTATE_READY;
}

bool IpodsController::TitleKnown(IpodStateMachine* m) const
{
    return m && (m->extended()->Known() & LingoExtended::kTitle);
}

bool IpodsController::ArtistKnown(IpodStateMachine* m) const
{
    return m && (m->extended()->Known() & LingoExtended::kArtist);
}

bool IpodsController::AlbumKnown(IpodStateMachine* m) const
{
    return m && (m->extended()->Known() & LingoExtended::kAlbum);
}

const char* IpodsController::GetTitle(IpodStateMachine* m)
{
    return m ? m->extended()->GetTitle() : "";
}

const char* IpodsController::GetArtist(IpodStateMachine* m)
{
    return m ? m->extended()->GetArtist() : "";
}

const char* IpodsController::GetAlbum(IpodStateMachine* m)
{
    return m ? m->extended()->GetAlbum() : "";
}

uint32_t IpodsController::GetTrackNumber(IpodStateMachine* m)
{
    // A machine whose index is not known yet answers 0 + 1 = 1; without a machine the result is 0.
    return m ? m->extended()->GetTrackIndex() + 1 : 0;
}

uint32_t IpodsController::GetNumTracks(IpodStateMachine* m)
{
    return m ? m->extended()->GetNumTracks() : 0;
}

bool IpodsController::GetPlayStatus(IpodStateMachine* m, uint32_t* position, uint32_t* length)
{
    *position = *length = 0;
    // With a machine the outputs get the stored values even when the result is false, which means
    // that the play status is not known at present.
    return m && m->extended()->GetPlayStatus(position, length);
}

void IpodsController::OnPowerState(int state)
{
    if (_machine)
        _machine->OnPowerChange(state);
}

uint8_t IpodsController::GetPreference(uint8_t pref_class) const
{
    switch (pref_class) {
    case 0:
        return _class0;
    case 1:
        return _class1;
    case 2:
        return _class2;
    case 8:
        return _class8;
    case 9:
        return _class9;
    case 10:
        return _class10;
    case 12:
        return _class12;
    // A class that is not kept here reads as 0, just like a kept class whose value is 0.
    default:
        return 0;
    }
}

void IpodsController::SendToAll(uint8_t pref_class, uint8_t value)
{
    if (_machine && _machine->general())
        _machine->general()->SendPreference(pref_class, value, 1);
}

void IpodsController::SetClass2(uint8_t value)
{
    if (value == _class2)
        return;
    _class2 = value;
    // Stops the chain in OnIpodPreferenceAcked(): otherwise the acknowledgement of this class 2
    // would set off class 10 and then class 0. The next OnIpodReady() clears the flag.
    _prefs_changed = true;
    SendToAll(2, value);
    NotifyUpdate(kClass2);
}

void IpodsController::SetClass10(uint8_t value)
{
    if (value == _class10)
        return;
    _class10 = value;
    _prefs_changed = true;
    SendToAll(10, value);
    NotifyUpdate(kClass10);
}

// One option sets two classes that are never both 1. An invalid option returns before anything is
// stored or sent; a repeated one is sent again, unlike in SetClass2().
void IpodsController::SetSubtitles(int option)
{
    switch (option) {
    case 0:
        _class9 = 0;
        _class12 = 0;
        break;
    case 1:
        _class9 = 0;
        _class12 = 1;
        break;
    case 2:
        _class9 = 1;
        _class12 = 0;
        break;
    default:
        os::log("Error:: Invalid SubTitles option (%d)", option);
        return;
    }
    _prefs_changed = true;
    SendToAll(9, _class9);
    SendToAll(12, _class12);
    NotifyUpdate(kSubtitles);
}

void IpodsController::SetShuffle(uint32_t mode)
{
    // Stored even when no iPod is ready, because OnIpodReady() sends the stored mode later.
    _shuffle = mode;
    if (IsConnected(_machine))
        _machine->extended()->SetShuffle(static_cast<uint8_t>(mode), 1);
}

void IpodsController::SetRepeat(uint32_t mode)
{
    _repeat = mode;
    if (IsConnected(_machine))
        _machine->extended()->SetRepeat(static_cast<uint8_t>(mode), 1);
}

void IpodsController::SetArtworkWanted(uint8_t on)
{
    _artwork_wanted = on;
    NotifyUpdate(kArtworkWanted);
}

void IpodsController::OnIpodUpdate(IpodStateMachine*, int code)
{
    NotifyUpdate(static_cast<uint32_t>(code));
}

void IpodsController::OnIpodReady(IpodStateMachine* machine)
{
    // Cleared first, so that the acknowledgement of class 8 can start the chain in
    // OnIpodPreferenceAcked().
    _prefs_changed = false;
    machine->general()->SendPreference(8, _class8, 1);
    machine->extended()->SetRepeat(static_cast<uint8_t>(_repeat), 1);
    machine->extended()->SetShuffle(static_cast<uint8_t>(_shuffle), 1);
}

void IpodsController::RequestArtwork(IpodStateMachine* m)
{
    if (m && m->extended())
        m->extended()->RequestArtwork();
}

void IpodsController::OnIpodArtwork(IpodStateMachine* machine, const uint8_t* packet, uint32_t length)
{
    if (!_artwork_wanted)
        return;
    ipod_artwork_event_args args(machine, packet, length);
    on_artwork_event(&args);
}

// Sends one preference per acknowledgement, in the order 8, 1, 2, 10, 0. Classes 9 and 12 fall to
// the default and start nothing.
void IpodsController::OnIpodPreferenceAcked(IpodStateMachine* machine, uint8_t pref_class)
{
    if (_prefs_changed)
        return;
    uint8_t next;
    switch (pref_class) {
    case 8:
        next = 1;
        break;
    case 1:
        next = 2;
        break;
    case 2:
        next = 10;
        break;
    case 10:
        next = 0;
        break;
    default:
        return; // class 0 ends the chain
    }
    machine->general()->SendPreference(next, GetPreference(next), 1);
}

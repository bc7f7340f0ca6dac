/*
 * Plays songs from the removable media by matching each element's extension to a registered player
 * and moving through its folder. Commands, player events, USB events and source switches mostly
 * end in PlayElement, which switches players, stores the path for a later resume and makes the
 * element current. The current element is held by one reference, taken and dropped in SetPlaying.
 * Sound starts only while the USB source is on; before that an element is merely remembered. The
 * lock must be one its holder can take again, since SelectAndPlay, for instance, keeps it while
 * PlayElement locks it too.
 */
#include "project/server/master_media_controller.h"

#include "lib/menu/base_model.h"
#include "os/log.h"
#include "os/mutex.h"
#include "os/os.h"
#include "os/paths.h"
#include "project/server/app_model.h"
#include "project/server/played_list.h"
#include "project/server/usb_event.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

const char kLastSongFile[] = "/ufs/LastUsbSong.txt";
const char kMediaPrefix[] = "/media/";

// A null element reads like a missing property, so callers can pass a parent or the playing
// element without testing it first.
const char* string_property(Element* e, const char* name)
{
    char* value = nullptr;
    if (!e || !e->GetStringProperty(name, &value))
        return nullptr;
    return value;
}

void default_sleep(unsigned int ms)
{
    os::sleep(ms);
}

} // namespace

// A track count of -1 means not counted yet. Repeat starts on and shuffle off, and the source
// counts as inactive until a switch event says otherwise.
MasterMediaController::MasterMediaController(AppModel* am)
    : _app_model(am)
    , _player(nullptr)
    , _PlayingElement(nullptr)
    , _track_number(0)
    , _track_count(-1)
    , _lock(new os::mutex("MasterMediaController"))
    , _shuffle(0)
    , _repeat(1)
    , _media_model(am ? am->GetMediaModel() : nullptr)
    , _source_active(false)
    , _played(nullptr)
    , _resume_frame(0)
    , _sleep(default_sleep)
{
}

MasterMediaController::~MasterMediaController()
{
    if (_PlayingElement)
        _PlayingElement->Release();
    delete _played;
    delete _lock;
}

void MasterMediaController::AddPlayer(MediaController* player)
{
    // Inserting at the front means that the player added last is asked first when two support the
    // same extension.
    _players.insert(_players.begin(), player);
    player->on_media_event += this;
}

MediaController* MasterMediaController::FindPlayer(const char* ext)
{
    if (!ext)
        return nullptr;
    for (MediaController* p : _players)
        if (p->IsSupported(ext))
            return p;
    return nullptr;
}

bool MasterMediaController::HasPlayer(Element* e)
{
    return FindPlayer(string_property(e, "ext")) != nullptr;
}

bool MasterMediaController::cb_IsElementSupported(void* context, Element* e)
{
    return static_cast<MasterMediaController*>(context)->HasPlayer(e);
}

bool MasterMediaController::Readable(const char* unit_path)
{
    if (!unit_path)
        return false;
    // Opening is the whole test, and it works for folders as well as files, which CountTracks
    // relies on. O_NONBLOCK keeps the open from waiting if the path is a pipe.
    int fd = open(os::fixed_path(unit_path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

void MasterMediaController::SetPlaying(Element* e)
{
    // The new reference is taken before the old one is dropped, because e may already be the
    // playing element, as when Play restarts it; the other order could destroy it in between.
    if (e)
        e->Attain();
    if (_PlayingElement)
        _PlayingElement->Release();
    _PlayingElement = e;
}

void MasterMediaController::SaveLastSong(const char* fullpath)
{
    std::string path = os::fixed_path(kLastSongFile);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // The terminating NUL is written too: ResumeLastSong takes a file without one as cut short and
    // ignores it.
    size_t n = strlen(fullpath) + 1;
    if (write(fd, fullpath, n) != static_cast<ssize_t>(n))
        os::log("Error:: could not save the last song");
    close(fd);
}

// Makes e the current element and returns true even when the source is off and nothing sounds. On
// success it takes its own reference, so the caller still has to release the one it holds.
bool MasterMediaController::PlayElement(Element* e, int start_frame)
{
    const char* ext = string_property(e, "ext");
    if (!ext)
        return false;
    os::mutex_guard lock(*_lock);
    MediaController* p = FindPlayer(ext);
    if (!p)
        return false;
    if (p != _player) {
        if (_player) {
            _player->Deactivate();
            int polls = 0;
            // Waits at most 101 times 10 ms, about a second, with the lock held, and then goes on
            // to the new player even if the old one has not stopped.
            while (!_player->IsStopped() && polls++ < 101)
                _sleep(10);
            if (!_player->IsStopped())
                os::log("Server:: Error MP3 Never Stopped");
        }
        _player = p;
        _player->Activate();
    }
    const char* filename = string_property(e, "filename");
    const char* fullpath = string_property(e, "fullpath");
    if (!fullpath)
        return false;
    SaveLastSong(fullpath);
    // With the source off the element only becomes current; handle_source_switch_event starts it
    // later. If Play fails, the former playing element stays in place.
    if (_source_active) {
        media_play_args args {fullpath, start_frame, filename ? filename : ""};
        if (!p->Play(&args))
            return false;
    }
    SetPlaying(e);
    _track_number = PositionOf(e);
    // Marks the count as stale, so that GetTrackCount walks the new folder when it is next asked.
    _track_count = -1;
    return true;
}

// Gives the track number from 1, counting only entries with a player up to and including e. If
// entry 0 has none and entries 1 and 2 do, the element at 2 is track 2. Zero means the number
// cannot be told, for instance because the file no longer opens.
int MasterMediaController::PositionOf(Element* e)
{
    int child = 0;
    Element* parent = e->GetParent();
    if (!parent || !Readable(string_property(e, "fullpath")) || !e->GetIntProperty("child", &child))
        return 0;
    int count = 0;
    for (int i = 0; i <= child; ++i) {
        Element* c = _media_model->GetChild(parent, i);
        if (!c)
            return 0;
        if (HasPlayer(c))
            ++count;
        c->Release();
    }
    return count;
}

int MasterMediaController::CountTracks()
{
    Element* folder = _PlayingElement ? _PlayingElement->GetParent() : nullptr;
    // A folder that cannot be opened, as after its device is pulled, counts as having no tracks.
    if (!folder || !Readable(string_property(folder, "fullpath")))
        return 0;
    int count = 0;
    for (int i = _media_model->GetChildCount(folder) - 1; i >= 0; --i) {
        Element* c = _media_model->GetChild(folder, i);
        if (!c)
            continue;
        if (HasPlayer(c))
            ++count;
        c->Release();
    }
    return count;
}

// On success *e becomes a new element whose reference the caller must release; on failure it still
// points to the element passed in, with no reference added. When shuffle finds nothing, the search
// falls back to folder order.
bool MasterMediaController::FindNextElement(Element** e, bool forward)
{
    if (_shuffle == 1 && ShufflePick(e))
        return true;
    Element* parent = (*e)->GetParent();
    int s = 0;
    if (!(*e)->GetIntProperty("child", &s))
        return false;
    if (!parent) {
        os::log("Server:: Parent is null");
        return false;
    }
    int n = _media_model->GetChildCount(parent);
    int pos = s;
    // Once round the folder at most, even when it changed under us.
    for (int steps = 0; steps <= n; ++steps) {
        // In a folder of five, going forward from position 4 or backward from 0 wraps. Testing
        // with >= also catches a position that lies past the end because the folder has shrunk.
        bool wraps = forward ? pos + 1 >= n : pos <= 0;
        if (wraps) {
            // With repeat off the search ends at the edge of the folder, except during a seek,
            // which may run on round it.
            if (_repeat == 0 && !(_player && _player->IsSeeking()))
                return false;
            pos = forward ? 0 : n - 1;
        } else {
            pos += forward ? 1 : -1;
        }
        Element* c = _media_model->GetChild(parent, pos);
        if (!c)
            return false;
        // Back at the start, no other entry has a player. A folder with a single song therefore
        // gives false even with repeat on.
        if (pos == s) {
            c->Release();
            return false;
        }
        if (HasPlayer(c)) {
            *e = c;
            return true;
        }
        c->Release();
    }
    return false;
}

// Draws random positions until one is neither current nor already drawn in this round. It follows
// the same reference rule as FindNextElement.
bool MasterMediaController::ShufflePick(Element** e)
{
    Element* parent = (*e)->GetParent();
    int s = 0;
    if (!(*e)->GetIntProperty("child", &s) || !parent)
        return false;
    int n = _media_model->GetChildCount(parent);
    if (n <= 1)
        return false;
    srand(os::ticks());
    // One memory per folder: positions of another folder mean nothing here.
    const char* folder = string_property(parent, "fullpath");
    std::string key = folder ? folder : "";
    if (!_played || key != _played_folder) {
        delete _played;
        // The memory has room for every entry but one, since the song that starts a round is not
        // entered in it.
        _played = new PlayedList(n - 1);
        _played_folder = key;
    }
    int failures = 0;
    // Bounded: a folder whose only playable file is the current one (beside
    // folders or other files) must end the pick, not spin under the locks.
    for (int draw = 0; draw < kMaxDraws + 4 * n; ++draw) {
        int pick = rand() % n;
        if (pick == s || _played->Contains(pick))
            continue;
        Element* c = _media_model->GetChild(parent, pick);
        if (!c) {
            // Six missing children are tolerated in one pick; the seventh ends it.
            if (failures <= 5) {
                ++failures;
                continue;
            }
            return false;
        }
        // A full list ends the round. The pick that finds it full opens the next round and is not
        // entered, just like a song chosen through SelectAndPlay. Entries without a player are
        // remembered too, so they are not fetched again in the same round.
        if (_played->IsFull()) {
            delete _played;
            _played = new PlayedList(n - 1);
        } else {
            _played->Add(pick);
        }
        if (HasPlayer(c)) {
            *e = c;
            return true;
        }
        c->Release();
    }
    return false;
}

// A song chosen by hand starts a fresh shuffle round for its folder, even if it could not be
// played.
void MasterMediaController::SelectAndPlay(Element* e)
{
    if (!e)
        return;
    os::mutex_guard lock(*_lock);
    PlayElement(e, 0);
    Element* parent = e->GetParent();
    delete _played;
    _played = new PlayedList(parent ? _media_model->GetChildCount(parent) - 1 : 0);
    const char* folder = string_property(parent, "fullpath");
    _played_folder = folder ? folder : "";
}

void MasterMediaController::SetRepeat(int repeat)
{
    _repeat = repeat;
    Raise(UpdateRepeatShuffle);
}

void MasterMediaController::SetShuffle(int shuffle)
{
    _shuffle = shuffle;
    Raise(UpdateRepeatShuffle);
}

bool MasterMediaController::IsPlaying()
{
    os::mutex_guard lock(*_lock);
    return _player && _player->IsPlaying();
}

bool MasterMediaController::IsPaused()
{
    os::mutex_guard lock(*_lock);
    return _player && _player->IsPaused();
}

bool MasterMediaController::IsStopped()
{
    os::mutex_guard lock(*_lock);
    // Having no player counts as stopped, while the other state queries answer false in that case.
    return !_player || _player->IsStopped();
}

bool MasterMediaController::IsSeeking()
{
    os::mutex_guard lock(*_lock);
    return _player && _player->IsSeeking();
}

bool MasterMediaController::IsFastForward()
{
    os::mutex_guard lock(*_lock);
    return _player && _player->IsFastForward();
}

bool MasterMediaController::GetTrackNumber(int* n)
{
    os::mutex_guard lock(*_lock);
    *n = _PlayingElement ? _track_number : 0;
    return _PlayingElement != nullptr;
}

bool MasterMediaController::GetTrackCount(int* n)
{
    os::mutex_guard lock(*_lock);
    *n = 0;
    if (!_PlayingElement)
        return false;
    // Counting fetches every entry of the folder, so it is put off until someone asks and then
    // kept until the next PlayElement.
    if (_track_count == -1)
        _track_count = CountTracks();
    *n = _track_count;
    return true;
}

bool MasterMediaController::GetLength(int* ms)
{
    os::mutex_guard lock(*_lock);
    *ms = 0;
    return _player && _player->GetLength(ms);
}

bool MasterMediaController::GetPosition(int* ms)
{
    os::mutex_guard lock(*_lock);
    *ms = 0;
    return _player && _player->GetPosition(ms);
}

const char* MasterMediaController::GetTitle()
{
    os::mutex_guard lock(*_lock);
    if (!_PlayingElement)
        return nullptr;
    char* title = nullptr;
    if (!_PlayingElement->GetStringProperty("Title", &title))
        return nullptr;
    // An empty title falls back to the file name, but a title property that cannot be read gives
    // null.
    if (!title || !title[0])
        return string_property(_PlayingElement, "filename");
    return title;
}

const char* MasterMediaController::GetArtist()
{
    os::mutex_guard lock(*_lock);
    return string_property(_PlayingElement, "Artist");
}

const char* MasterMediaController::GetAlbum()
{
    os::mutex_guard lock(*_lock);
    return string_property(_PlayingElement, "Album");
}

void MasterMediaController::EndSeek()
{
    os::mutex_guard lock(*_lock);
    if (_player && _player->EndSeek())
        Raise(UpdateSeekEnded);
}

void MasterMediaController::Play()
{
    if (!_player || !_PlayingElement) {
        if (!_player && _PlayingElement)
            os::log("Server:: _PlayingElement set to null some how");
        return;
    }
    os::mutex_guard lock(*_lock);
    if (_player->IsPlaying())
        return;
    // A stopped song starts again from frame 0, whereas a paused one goes on from where it was.
    if (_player->IsStopped())
        PlayElement(_PlayingElement, 0);
    else
        _player->Resume();
}

void MasterMediaController::Pause()
{
    os::mutex_guard lock(*_lock);
    if (_player && !_player->IsPaused())
        _player->Pause();
}

void MasterMediaController::Next()
{
    os::mutex_guard lock(*_lock);
    if (!_player || !_PlayingElement)
        return;
    Element* next = _PlayingElement;
    if (FindNextElement(&next, true)) {
        PlayElement(next, 0);
        // Drops the reference from FindNextElement; PlayElement has taken its own if it made the
        // song current.
        next->Release();
        Raise(UpdatePosition);
    }
}

void MasterMediaController::Previous()
{
    os::mutex_guard lock(*_lock);
    if (!_player || !_PlayingElement)
        return;
    int position = 0;
    if (!_player->GetPosition(&position))
        position = 0;
    Element* previous = _PlayingElement;
    // Within the first five seconds the key goes to the song before; later it restarts the current
    // one. At 3200 ms it goes back, at 7000 ms it restarts. A position that cannot be read counts
    // as 0, and when there is no earlier song the current one restarts as well.
    if (position < 5000 && FindNextElement(&previous, false)) {
        PlayElement(previous, 0);
        previous->Release();
        Raise(UpdatePosition);
        return;
    }
    _player->PlayFromStart();
}

void MasterMediaController::OnSetUsb(int command)
{
    // Read once before the switch: during a seek, commands 1 to 6 only end the seek and do not
    // carry out their usual action.
    bool seeking = IsSeeking();
    switch (command) {
    case 1:
        if (seeking)
            EndSeek();
        else if (IsPaused() || IsStopped())
            Play();
        break;
    case 2:
        if (seeking)
            EndSeek();
        else if (IsPlaying())
            Pause();
        break;
    case 3:
    case 5:
        if (seeking) {
            EndSeek();
        } else {
            os::mutex_guard lock(*_lock);
            if (_player && !_player->IsStopped()) {
                if (command == 3)
                    _player->FastForward();
                else
                    _player->Rewind();
            }
        }
        break;
    case 4:
        if (seeking)
            EndSeek();
        else
            Next();
        break;
    case 6:
        if (seeking)
            EndSeek();
        else
            Previous();
        break;
    case 8:
    case 9:
        SetRepeat(command == 8 ? 1 : 0);
        break;
    case 10:
    case 12:
        SetShuffle(command == 10 ? 1 : 0);
        break;
    case 14:
        EndSeek();
        break;
    default:
        break; // 7, 11, 13 and others: nothing
    }
}

void MasterMediaController::OnPowerState(int state)
{
    // State 1 leaves playback alone; any other state pauses a playing player and deactivates it,
    // while the current element is kept.
    if (state == 1)
        return;
    os::mutex_guard lock(*_lock);
    if (!_player)
        return;
    if (_player->IsPlaying())
        _player->Pause();
    _player->Deactivate();
}

void MasterMediaController::handle_media_controller_event(media_controller_event_args* args)
{
    uint32_t flags = args->get_flags();
    os::mutex_guard lock(*_lock);
    // The end of a song is handled before the other flags, so the updates raised below already see
    // the new current element.
    if ((flags & MediaEventEnded) && _PlayingElement) {
        bool forward = (flags & MediaEventForward) != 0;
        Element* next = _PlayingElement;
        if (FindNextElement(&next, forward)) {
            PlayElement(next, 0);
            next->Release();
        } else {
            if (_player)
                _player->Stop();
            int repeat = _repeat;
            // Repeat is switched on just for this search, so that it wraps. When the last of three
            // songs ends with repeat off, the first becomes current without being played, and Play
            // later starts there. If no other song is found, nothing stays current.
            _repeat = 1;
            next = _PlayingElement;
            bool found = _PlayingElement && FindNextElement(&next, forward);
            _repeat = repeat;
            if (found) {
                SetPlaying(next);
                next->Release();
            } else {
                SetPlaying(nullptr);
            }
            _resume_frame = 0;
        }
    }
    if (flags & MediaEventElapsed)
        Raise(UpdatePosition);
    if (flags & (MediaEventPaused | MediaEventStopped | MediaEventStarted)) {
        // A player that starts while the source is off is paused at once, so it cannot sound over
        // another source.
        if ((flags & MediaEventStarted) && !_source_active && _player)
            _player->Pause();
        Raise(UpdatePlayState);
    }
    if (flags & MediaEventLength)
        Raise(UpdateLength);
}

void MasterMediaController::handle_usb_event(usb_event_args* args)
{
    if (args->is_ipod())
        return;
    os::mutex_guard lock(*_lock);
    if (args->is_added()) {
        // A new device starts a song only if none is current, so plugging in a second one does not
        // interrupt the first.
        if (_media_model && _media_model->GetRootElement() && !_PlayingElement) {
            _sleep(400);
            ResumeLastSong(args->get_name());
        }
        Raise(UpdateAdded);
        return;
    }
    const char* fullpath = string_property(_PlayingElement, "fullpath");
    const char* device = args->get_path();
    size_t n = device ? strlen(device) : 0;
    // The file is on the device: its path starts with the device's and a '/'
    // (so /media/sda1 does not match /media/sda10/...).
    if (fullpath && n > 0 && strncmp(fullpath, device, n) == 0 && fullpath[n] == '/') {
        if (_player) {
            _player->Stop();
            _player->GetResumeFrame(&_resume_frame);
        }
        // Clearing the current element lets go of the removed device's entry and also allows the
        // next added device to resume. The saved path and _resume_frame remain, so the same song
        // can continue when its device returns.
        SetPlaying(nullptr);
    }
    Raise(UpdateRemoved);
}

void MasterMediaController::handle_source_switch_event(source_switch_event_args* args)
{
    if (args->get_type() != SourceTypeUSB)
        return;
    os::mutex_guard lock(*_lock);
    if (!args->is_on()) {
        if (_player && _PlayingElement) {
            _player->GetResumeFrame(&_resume_frame);
            _player->Stop();
        }
        _source_active = false;
        return;
    }
    // Has to be set before PlayElement, which calls the player only while the source is active.
    _source_active = true;
    if (_PlayingElement)
        PlayElement(_PlayingElement, _resume_frame);
}

// Finds the stored song again by walking its path through the model, one name at a time. For
// "/media/sda1/a/x.mp3" it looks up sda1, then a, then x.mp3. If a name is missing or the song
// will not play, the first song on the device called name is tried instead.
void MasterMediaController::ResumeLastSong(const char* name)
{
    if (!_media_model)
        return;
    os::mutex_guard lock(*_lock);
    std::string path = os::fixed_path(kLastSongFile);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        PlayFirstOnDevice(name);
        return;
    }
    char text[kLastSongMax + 1];
    ssize_t got = 0;
    for (;;) {
        ssize_t n = read(fd, text + got, sizeof text - static_cast<size_t>(got));
        if (n <= 0)
            break;
        got += n;
        if (got == static_cast<ssize_t>(sizeof text))
            break;
    }
    close(fd);
    // The file holds the path and its NUL; anything else (empty, cut, too
    // long for a path) is no last song.
    const char* end = got > 0 ? static_cast<const char*>(memchr(text, '\0', static_cast<size_t>(got))) : nullptr;
    if (!end || strncmp(text, kMediaPrefix, sizeof kMediaPrefix - 1) != 0) {
        PlayFirstOnDevice(name);
        return;
    }
    Element* current = _media_model->GetRootElement();
    // The root comes without a reference to give back, but each element from GetChildWithName has
    // one; this flag keeps drop from releasing the root.
    bool owned = false;
    const char* rest = text + sizeof kMediaPrefix - 1;
    auto drop = [&] {
        if (owned)
            current->Release();
        owned = false;
    };
    while (const char* slash = strchr(rest, '/')) {
        std::string component(rest, static_cast<size_t>(slash - rest));
        Element* found = component.empty() ? nullptr : _media_model->GetChildWithName(current, component.c_str());
        // The parent is released only after the lookup that needed it, and whether or not the
        // child was found, so the early return below leaks nothing.
        drop();
        if (!found) {
            PlayFirstOnDevice(name);
            return;
        }
        current = found;
        owned = true;
        rest = slash + 1;
    }
    if (!*rest) {
        drop(); // a folder: nothing to play
        return;
    }
    Element* found = _media_model->GetChildWithName(current, rest);
    drop();
    bool played = found && HasPlayer(found) && PlayElement(found, _resume_frame);
    if (found)
        found->Release();
    if (!played)
        PlayFirstOnDevice(name);
}

void MasterMediaController::PlayFirstOnDevice(const char* name)
{
    if (!_media_model || !name)
        return;
    os::mutex_guard lock(*_lock);
    Element* root = _media_model->GetRootElement();
    Element* device = nullptr;
    // The device's folder may appear later than the event, so the lookup is tried up to 30 times
    // with 100 ms between tries, 2.9 seconds in all, with the lock held.
    for (int attempt = 0; attempt < 30 && !device; ++attempt) {
        if (attempt)
            _sleep(100);
        device = _media_model->GetChildWithName(root, name);
    }
    if (!device)
        return;
    Element* first = FindFirstPlayable(device);
    if (first) {
        PlayElement(first, 0);
        first->Release();
    }
    device->Release();
}

// Returns an element that the caller must release, or null. The first pass checks the folder's own
// entries up to the first one without an extension; if that gives nothing, the second goes down
// into the containers in order, each searched to its full depth before the next.
Element* MasterMediaController::FindFirstPlayable(Element* folder)
{
    int n = _media_model->GetChildCount(folder);
    for (int i = 0; i < n; ++i) {
        Element* c = _media_model->GetChild(folder, i);
        if (!c)
            break;
        if (!string_property(c, "ext")) {
            c->Release();
            break;
        }
        if (HasPlayer(c))
            return c;
        c->Release();
    }
    for (int i = 0; i < n; ++i) {
        Element* c = _media_model->GetChild(folder, i);
        if (!c)
            continue;
        bool container = false;
        Element* found = nullptr;
        if (c->GetBoolProperty("container", &container) && container)
            found = FindFirstPlayable(c);
        // The container can be released before found is returned, since a child element keeps its
        // parent alive.
        c->Release();
        if (found)
            return found;
    }
    return nullptr;
}

#pragma once
// What the USB source plays: the selected file of the removable media model,
// the next or previous one of its folder (in order, with or without
// wrap-around, or at random), the player for the file's extension, device
// arrival and removal, source switches, and the last song across restarts
// ("/ufs/LastUsbSong.txt"). Every change is announced as a controller update
// (17-21, 70, 71).
//
// Locking: callers hold the global lock; _lock (recursive) is taken after it.
// Elements: this controller holds one reference to _PlayingElement; every
// other element taken from the model is released before returning.

#include "lib/base/controller.h"
#include "project/server/media_controller.h"
#include "project/server/source.h"

#include <string>
#include <vector>

class AppModel;
class Base_Model;
class Element;
class PlayedList;
namespace os {
class mutex;
}

class MasterMediaController : public controller,
                              public media_controller_event_handler,
                              public usb_event_handler,
                              public Source {
public:
    enum Update : uint32_t {
        UpdateRemoved = 17,
        UpdatePlayState = 18,
        UpdatePosition = 19,
        UpdateAdded = 20,
        UpdateSeekEnded = 21,
        UpdateRepeatShuffle = 70,
        UpdateLength = 71,
    };
    // Draws of a random pick before it gives up (for each pick).
    static constexpr int kMaxDraws = 64;
    // Bytes of the last-song file read at most; longer texts are no path.
    static constexpr int kLastSongMax = 1024;

    explicit MasterMediaController(AppModel* am);
    ~MasterMediaController() override;

    void AddPlayer(MediaController* player);
    static bool cb_IsElementSupported(void* context, Element* e);
    MediaController* FindPlayer(const char* ext);

    void SelectAndPlay(Element* e);
    void SetRepeat(int repeat);
    void SetShuffle(int shuffle);
    int GetRepeat() const { return _repeat; }
    int GetShuffle() const { return _shuffle; }

    bool IsPlaying();
    bool IsPaused();
    bool IsStopped();
    bool IsSeeking();
    bool IsFastForward();
    bool GetTrackNumber(int* n);
    bool GetTrackCount(int* n);
    bool GetLength(int* ms);
    bool GetPosition(int* ms);
    const char* GetTitle();
    const char* GetArtist();
    const char* GetAlbum();

    void OnSetUsb(int command);
    void OnPowerState(int state);

    void handle_media_controller_event(media_controller_event_args* args) override;
    void handle_usb_event(usb_event_args* args) override;
    void handle_source_switch_event(source_switch_event_args* args) override;

    void ResumeLastSong(const char* name);
    void PlayFirstOnDevice(const char* name);
    AppModel* GetApplicationModel() const { return _app_model; }
    // The selected file (borrowed), null when none.
    Element* GetPlayingElement() const { return _PlayingElement; }

    // Replaces the waits (the 400 ms after a device came, the polls for a
    // player to stop, the device look-ups); for tests.
    void SetSleep(void (*sleep)(unsigned int ms)) { _sleep = sleep; }

private:
    bool HasPlayer(Element* e);
    bool PlayElement(Element* e, int start_frame);
    bool FindNextElement(Element** e, bool forward);
    bool ShufflePick(Element** e);
    Element* FindFirstPlayable(Element* folder);
    int PositionOf(Element* e);
    int CountTracks();
    void SetPlaying(Element* e);
    void SaveLastSong(const char* fullpath);
    bool Readable(const char* unit_path);
    void EndSeek();
    void Play();
    void Pause();
    void Next();
    void Previous();
    void Raise(uint32_t code) { NotifyUpdate(code); }

    [[maybe_unused]] AppModel* _app_model; // kept for the controllers that will need the models
    std::vector<MediaController*> _players;
    MediaController* _player;
    Element* _PlayingElement;
    int _track_number;
    int _track_count;
    os::mutex* _lock;
    int _shuffle;
    int _repeat;
    Base_Model* _media_model;
    bool _source_active;
    PlayedList* _played;
    std::string _played_folder; // "fullpath" of the folder _played belongs to
    int _resume_frame;
    void (*_sleep)(unsigned int ms);
};

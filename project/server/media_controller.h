#pragma once
// The abstract file player of the USB source, what it tells its listeners,
// and the request to play a file. MP3Controller is the one player.

#include "lib/base/event_handlers.h"
#include "os/event.h"

#include <stdint.h>

struct media_play_args {
    const char* path; // unit path of the file ("/media/sda1/x.mp3")
    int start_frame;
    const char* name; // the file's name as the menu shows it
};

// Bits of a player event; the values raised are 0x2, 5, 9, 0x10, 0x20, 0x40
// and 0x80, each alone.
enum media_event_bits : uint32_t {
    MediaEventEnded = 0x1, // the file ended, or a seek ran past an end
    MediaEventStarted = 0x2,
    MediaEventForward = 0x4, // with 0x1: move forward
    MediaEventBackward = 0x8, // with 0x1: rewind ran past the start
    MediaEventElapsed = 0x10,
    MediaEventLength = 0x20,
    MediaEventPaused = 0x40,
    MediaEventStopped = 0x80,
};

class media_controller_event_args : public event_args {
public:
    explicit media_controller_event_args(uint32_t flags)
        : _flags(flags)
    {
    }
    uint32_t get_flags() const { return _flags; }

private:
    uint32_t _flags;
};

class media_controller_event_source
    : public event_source<media_controller_event_handler, media_controller_event_args> {
public:
    media_controller_event_source()
        : event_source(&media_controller_event_handler::handle_media_controller_event)
    {
    }
};

class MediaController {
public:
    virtual ~MediaController() = default;
    virtual bool Resume() = 0;
    virtual bool PlayFromStart() = 0;
    virtual bool Play(const media_play_args* args) = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    virtual bool IsPlaying() = 0;
    virtual bool IsPaused() = 0;
    virtual bool IsStopped() = 0;
    virtual bool IsSeeking() = 0;
    virtual bool IsFastForward() = 0;
    virtual bool FastForward() = 0;
    virtual bool Rewind() = 0;
    virtual bool EndSeek() = 0;
    virtual bool IsSupported(const char* ext) = 0;
    virtual bool IsActive() = 0;
    virtual bool Activate() = 0;
    virtual bool Deactivate() = 0;
    virtual bool GetPosition(int* ms) = 0;
    virtual bool GetResumeFrame(int* frame) = 0;
    virtual bool GetRemaining(int* ms) = 0;
    virtual bool GetLength(int* ms) = 0;

    // The master media controller adds itself here.
    media_controller_event_source on_media_event;
};

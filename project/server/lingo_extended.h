#pragma once
// Lingo 0x04 of iAP, the extended interface, for one iPod: play controls,
// the current track's data (index, length, position, texts, number of
// tracks), play-status notifications, database queries for browsing, and
// the upload of the unit's logo to the iPod's screen.
//
// Packets are built in a fixed 1028-byte buffer. Answers arrive on the
// transport's receive thread under the global lock. A caller that waits for
// an answer (WaitFor: record count, record text) releases the global lock
// meanwhile; one database query runs at a time, and destroying the lingo
// wakes every waiter and waits until each has left before it frees anything.

#include "os/sem.h"

#include <stddef.h>
#include <stdint.h>

class BmpDriver;
class IpodInterfaceDriver;
class IpodStateMachine;

class LingoExtended {
public:
    enum Answer : uint32_t {
        kTitle = 1,
        kArtist = 2,
        kAlbum = 4,
        kNumTracks = 8,
        kPlayStatus = 16,
        kTrackIndex = 64,
        kRecordCount = 512,
        kRecord = 1024,
        kTrackAnswers = kTitle | kArtist | kAlbum | kNumTracks | kPlayStatus | kTrackIndex,
    };
    enum : uint32_t { kBuffer = 1028, kMaxText = 249, kStatusInterval = 1000 };

    // bmp: the logo reader, owned from here on.
    LingoExtended(IpodStateMachine* machine, IpodInterfaceDriver* transport, BmpDriver* bmp);
    virtual ~LingoExtended();
    LingoExtended(const LingoExtended&) = delete;
    LingoExtended& operator=(const LingoExtended&) = delete;

    void Receive(const uint8_t* packet, uint32_t length);

    int PlayControl(uint8_t code);
    int PlayCurrentSelection(uint32_t index);
    int RequestPlayStatus();
    int SetShuffle(uint8_t mode, uint8_t restore);
    int SetRepeat(uint8_t mode, uint8_t restore);
    // The ready state's requests: audio hierarchy, display limits.
    void OnReady();
    void SetSelected(bool on);

    bool ExtendedNotifications() const { return _extended_notifications; }
    bool GetPlayStatus(uint32_t* position, uint32_t* length) const;
    uint32_t GetNumTracks();
    uint32_t GetTrackIndex();
    const char* GetTitle() { return TrackText(kTitle, 0x0020, _title); }
    const char* GetArtist() { return TrackText(kArtist, 0x0022, _artist); }
    const char* GetAlbum() { return TrackText(kAlbum, 0x0024, _album); }
    uint32_t Known() const { return _known; }

    // Database queries; each waits up to timeout ms for its own answer with
    // the global lock released. False after a time-out (count 0, no text).
    bool GetRecordCount(uint8_t category, uint32_t timeout, uint32_t* count);
    bool GetRecordText(uint8_t category, uint32_t index, uint32_t timeout, char* text, size_t room);

    // The current track's artwork: asks for its images when the track,
    // the playing list and a chosen format are known.
    int RequestArtwork();
    uint16_t ArtworkFormat() const { return _artwork_format_id; }

    // The logo upload's progress, for tests.
    uint32_t LogoOffset() const { return _logo_offset; }
    uint32_t LogoChunkSize() const { return _logo_chunk_size; }

private:
    int Send(uint16_t command, const uint8_t* data, uint32_t n);
    int SendIndex(uint16_t command, uint32_t value);
    int SendDisplayImage(uint16_t index, const uint8_t* pixels, uint32_t n);
    const char* TrackText(uint32_t bit, uint16_t command, char* text);
    void Mark(uint32_t bits);
    void ForgetTrack();
    bool WaitFor(uint32_t bit, uint32_t timeout);
    bool BeginQuery();
    void EndQuery();
    void HandleAck(const uint8_t* data, uint32_t n);
    void HandleNotification(const uint8_t* data, uint32_t n);
    void HandleDisplayLimits(const uint8_t* data, uint32_t n);
    void SendNextLogoChunk();
    void StoreText(char* text, const uint8_t* data, uint32_t n);
    void HandleArtworkFormats(const uint8_t* data, uint32_t n);
    void HandleTrackInfo(const uint8_t* data, uint32_t n);
    void HandleArtworkData(const uint8_t* packet, uint32_t length, uint32_t body_offset);
    int RequestArtworkCount();

    BmpDriver* _bmp;
    os::semaphore _answer;
    IpodStateMachine* _machine;
    IpodInterfaceDriver* _transport;
    uint8_t _tx[kBuffer];
    uint32_t _max_payload;
    uint32_t _known;
    uint32_t _waiting;
    uint8_t _extended_notifications;
    uint8_t _mask_form; // 4 or 1: the last notification request's form; 0 once both failed
    uint8_t _send_logo;
    uint8_t _image_format;
    uint8_t _get_cover_art;
    uint16_t _artwork_format_id; // 0xFFFF until a format is chosen
    uint16_t _artwork_width; // the chosen format's width
    uint32_t _max_cover_art_width;
    uint32_t _last_status_request;
    bool _status_requested;
    uint32_t _track_length, _track_position, _track_index, _num_tracks, _record_count;
    uint32_t _record_index; // the record asked for
    uint32_t _logo_offset, _logo_chunk_size;
    uint16_t _logo_chunk;
    char _title[kMaxText + 1], _album[kMaxText + 1], _artist[kMaxText + 1];
    char _record_name[kMaxText + 1];
    // Waiters inside WaitFor, the query in progress, and destruction.
    int _waiters;
    bool _query_busy;
    bool _closing;
};

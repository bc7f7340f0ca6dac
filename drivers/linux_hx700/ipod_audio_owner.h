#pragma once
// What the iPod's audio stream needs from the iPod's state machine.

class IpodAudioOwner {
public:
    virtual ~IpodAudioOwner() = default;
    // The command gate in exclusive mode: true when taken at once (no
    // command is being sent); the stream holds it while it opens the iPod's
    // capture device and retries while it is busy.
    virtual bool TryLockExclusive() = 0;
    virtual void UnlockExclusive() = 0;
    // Skip to the next track; called with the global lock held.
    virtual void next() = 0;
};

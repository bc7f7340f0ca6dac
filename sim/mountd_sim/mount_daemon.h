#pragma once
// The media-mount daemon's logic on a host: folders appearing under
// <root>/media are reported to the server as mounted media, folders going
// away as removed ones, and iPods are announced on request of the control
// socket and when the simulated iPod's node <root>/dev/hidraw0 appears or
// goes ("IPOD_ADD->/dev/hidraw0", "IPOD_REMOVE->/dev/hidraw0"). Every message goes to the server as one packet "<event>-><path>"
// holding the path as the unit sees it ("/media/NAME").
//
// Messages are sent from one thread only (the owner's poll loop): the pipe
// link does not keep frames of two writers apart.

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdint.h>
#include <string>

class Transport;

class MountDaemon {
public:
    // The longest message the server takes, terminator excluded.
    static constexpr size_t kMaxMessage = 99;

    // link: the daemon's end of the pipes (not owned). media_dir: the folder
    // to watch (the root's "/media").
    MountDaemon(Transport* link, const std::string& media_dir);
    ~MountDaemon();
    MountDaemon(const MountDaemon&) = delete;
    MountDaemon& operator=(const MountDaemon&) = delete;

    // Starts watching the media folder (made when missing) and reports each
    // folder already there as mounted. False when it cannot be watched.
    bool Watch();
    // The descriptor to poll for folder changes (-1 before Watch).
    int watch_fd() const { return _inotify; }
    // Reads the pending folder changes and reports them.
    void OnWatchReady();

    // Binds the control socket at path (one command per line, one answer
    // line each). False (logged) when it cannot.
    bool Listen(const std::string& path);
    // Serves the folder watch and the control socket; every message to the
    // server is sent from here. Returns only when polling fails.
    void Serve();
    // The client side: sends one command to the control socket at path;
    // false when no daemon answers there.
    static bool Ctl(const std::string& path, const std::string& command, std::string* answer);

    // One control line; returns the answer line, "ok ..." or "error ...":
    //   ipod add|remove PATH  (PATH absolute, e.g. "/dev/hidraw0")
    //   insert DIR            DIR (a folder of this machine) is moved into the
    //                         media folder: it is mounted
    //   eject NAME            "UNMOUNT->/media/NAME", the server's "DONE!"
    //                         awaited (at most kDoneWaitMs), then the folder
    //                         is taken out (to var/run/ejected under the root)
    //   yank NAME             the folder is taken out first, then UNMOUNT
    std::string Command(const std::string& line);

    // What the server sent (from the receiving thread): "DONE!" ends the
    // wait of an eject.
    void OnServerMessage(const std::string& text);
    static constexpr unsigned int kDoneWaitMs = 3000;

    // The message for an event and a path, or "" when it would not fit.
    static std::string Message(const char* event, const std::string& path);

private:
    bool Send(const std::string& message);
    std::string Insert(const std::string& dir);
    std::string Eject(const std::string& name, bool wait_for_server);
    // Moves the medium out of the media folder; false when it is not there.
    bool TakeOut(const std::string& name);
    void Mounted(const std::string& name);
    void Unmounted(const std::string& name);

    Transport* _link;
    std::string _media_dir;
    int _inotify;
    int _watch;
    int _dev_watch; // "/dev", for the iPod's node
    int _control; // the listening control socket, -1 before Listen
    std::set<std::string> _mounted; // folder names reported as mounted
    std::mutex _done_lock;
    std::condition_variable _done_cond;
    unsigned int _dones = 0; // "DONE!" replies received
};

/*
 * Turns folder changes and control commands into text messages for the server. Watch() and
 * Listen() set up the descriptors, then Serve() loops over them, handing folder events to
 * OnWatchReady() and control lines to Command(). Both paths meet in _mounted, the set of names
 * reported so far, which decides whether an arrival or a departure is still news; it has no lock
 * because that one thread owns it. The reply count _dones is shared with the receiving thread, so
 * OnServerMessage() and Eject() touch it only under _done_lock.
 */
#include "sim/mountd_sim/mount_daemon.h"

#include "lib/transport/transport.h"
#include "os/log.h"
#include "os/paths.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/inotify.h>
#include <chrono>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

const char kMediaPrefix[] = "/media/";
// The docked iPod's hidraw node (the simulated iPod's socket).
const char kIpodNode[] = "/dev/hidraw0";

// Splits at runs of blanks, tabs and carriage returns, so no word is ever empty: "eject  CD\r"
// gives "eject" and "CD". Command() relies on this when it looks at the first character of a word.
std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool socket_address(const std::string& path, sockaddr_un& addr)
{
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, since the copy below includes the terminating
    // zero.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// One control connection; input holds the bytes received after the last complete line.
struct ControlClient {
    int fd;
    std::string input;
};

bool is_folder(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

MountDaemon::MountDaemon(Transport* link, const std::string& media_dir)
    : _link(link)
    , _media_dir(media_dir)
    , _inotify(-1)
    , _watch(-1)
    , _dev_watch(-1)
    , _control(-1)
{
}

MountDaemon::~MountDaemon()
{
    if (_inotify >= 0)
        close(_inotify);
    if (_control >= 0)
        close(_control);
}

bool MountDaemon::Listen(const std::string& path)
{
    sockaddr_un addr;
    _control = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_control < 0 || !socket_address(path, addr)
        || bind(_control, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(_control, 4) != 0) {
        os::log("mountd_sim: no control socket at %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

void MountDaemon::Serve()
{
    std::vector<ControlClient> clients;
    for (;;) {
        // Rebuilt each round: slot 0 is the watch, slot 1 the listening socket, and slot i from 2
        // on belongs to clients[i - 2].
        std::vector<pollfd> fds;
        fds.push_back({ _inotify, POLLIN, 0 });
        fds.push_back({ _control, POLLIN, 0 });
        for (const ControlClient& c : clients)
            fds.push_back({ c.fd, POLLIN, 0 });
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            os::log("mountd_sim: poll: %s", strerror(errno));
            return;
        }
        if (fds[0].revents & POLLIN)
            OnWatchReady();
        if (fds[1].revents & POLLIN) {
            int fd = accept4(_control, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                clients.push_back({ fd, "" });
        }
        // A client accepted just above has no slot in fds yet, so its first command is read in the
        // next round. Nothing is added to or erased from clients inside this loop, which keeps
        // both the i - 2 pairing and the reference c valid.
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            ControlClient& c = clients[i - 2];
            char buffer[256];
            ssize_t n = read(c.fd, buffer, sizeof buffer);
            if (n > 0)
                c.input.append(buffer, static_cast<size_t>(n));
            size_t end;
            // One read may bring several commands or only part of one. Each complete line is
            // answered in order, and the rest stays in input for the next read.
            while ((end = c.input.find('\n')) != std::string::npos) {
                std::string answer = Command(c.input.substr(0, end)) + "\n";
                c.input.erase(0, end + 1);
                if (write(c.fd, answer.data(), answer.size()) < 0)
                    break;
            }
            // A closed connection, or a line that never ends.
            if (n <= 0 || c.input.size() > 4096) {
                close(c.fd);
                // Only marked here; erasing now would shift the later clients away from their
                // slots in fds.
                c.fd = -1;
            }
        }
        // Runs backwards so that an erase moves only entries already checked.
        for (size_t i = clients.size(); i-- > 0;) {
            if (clients[i].fd < 0)
                clients.erase(clients.begin() + static_cast<long>(i));
        }
    }
}

bool MountDaemon::Ctl(const std::string& path, const std::string& command, std::string* answer)
{
    sockaddr_un addr;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const std::string line = command + "\n";
    bool ok = socket_address(path, addr) && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    answer->clear();
    char c;
    // Reads byte by byte up to the newline, which is left out of the answer.
    while (ok && read(fd, &c, 1) == 1 && c != '\n')
        *answer += c;
    close(fd);
    return ok;
}

std::string MountDaemon::Message(const char* event, const std::string& path)
{
    std::string message = std::string(event) + "->" + path;
    // With "MOUNTING->/media/" taking 17 bytes, a folder name of up to 82 bytes fits in the 99.
    if (message.size() > kMaxMessage)
        return "";
    return message;
}

bool MountDaemon::Send(const std::string& message)
{
    std::vector<uint8_t> packet(message.begin(), message.end());
    // The terminator travels in the packet and counts towards n, so a message of 99 characters
    // makes a packet of 100 bytes.
    packet.push_back(0);
    uint32_t n = static_cast<uint32_t>(packet.size());
    if (_link->SendPacket(packet.data(), n, 1000) != n) {
        os::log("mountd_sim: the server did not take \"%s\"", message.c_str());
        return false;
    }
    os::log("mountd_sim: sent \"%s\"", message.c_str());
    return true;
}

bool MountDaemon::Watch()
{
    mkdir(_media_dir.c_str(), 0755);
    // Non-blocking, because OnWatchReady() reads until nothing is left and would otherwise hang on
    // its last read.
    _inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_inotify < 0) {
        os::log("mountd_sim: inotify: %s", strerror(errno));
        return false;
    }
    // The watch is placed before the folder is listed further down. A folder arriving in between
    // may then be seen twice, which Mounted() filters out, but it cannot be missed.
    _watch = inotify_add_watch(
        _inotify, _media_dir.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
    if (_watch < 0) {
        os::log("mountd_sim: cannot watch %s: %s", _media_dir.c_str(), strerror(errno));
        return false;
    }
    // The docked iPod: its hidraw node appearing and going in "/dev".
    const std::string dev = os::fixed_path("/dev");
    mkdir(dev.c_str(), 0755);
    _dev_watch = inotify_add_watch(_inotify, dev.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
    // Not fatal: without this watch media are still reported, only the node's changes are not.
    if (_dev_watch < 0)
        os::log("mountd_sim: cannot watch %s: %s", dev.c_str(), strerror(errno));
    struct stat hidraw { };
    if (stat(os::fixed_path(kIpodNode).c_str(), &hidraw) == 0)
        Send(Message("IPOD_ADD", kIpodNode));
    // Media already there count as mounted once the server listens.
    if (DIR* d = opendir(_media_dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != ".." && is_folder(_media_dir + "/" + name))
                Mounted(name);
        }
        closedir(d);
    }
    return true;
}

void MountDaemon::OnWatchReady()
{
    // Holds many events at once; read() hands over whole events only, each a header followed by a
    // name of e.len bytes.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = read(_inotify, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            // Copied out of the buffer, so the fields are read from a proper object.
            inotify_event e;
            memcpy(&e, buffer + off, sizeof e);
            const char* name_at = buffer + off + sizeof(inotify_event);
            // Moves on before any of the checks, so that each continue below goes to the next
            // event.
            off += static_cast<ssize_t>(sizeof(inotify_event) + e.len);
            // An event without a name concerns no entry of the folder.
            if (e.len == 0 || off > n)
                continue;
            // The kernel pads the name with zero bytes, and e.len counts them; strnlen drops the
            // padding.
            std::string name(name_at, strnlen(name_at, e.len));
            if (e.wd == _dev_watch) {
                if (name == kIpodNode + 5) // the iPod's node, without "/dev/"
                    Send(Message(e.mask & (IN_CREATE | IN_MOVED_TO) ? "IPOD_ADD" : "IPOD_REMOVE", kIpodNode));
                continue;
            }
            // Plain files in the media folder are not media.
            if (!(e.mask & IN_ISDIR))
                continue;
            if (e.mask & (IN_CREATE | IN_MOVED_TO))
                Mounted(name);
            else if (e.mask & (IN_DELETE | IN_MOVED_FROM))
                Unmounted(name);
        }
    }
}

void MountDaemon::Mounted(const std::string& name)
{
    // The same folder can come from both the first listing and the watch; only the first report is
    // sent.
    if (_mounted.count(name))
        return;
    std::string message = Message("MOUNTING", kMediaPrefix + name);
    // A name that does not fit stays out of _mounted, so its removal is not reported either. As
    // "UNMOUNT" is shorter than "MOUNTING", the removal message of any name in the set fits.
    if (message.empty()) {
        os::log("mountd_sim: folder name too long, not reported: %s", name.c_str());
        return;
    }
    _mounted.insert(name);
    Send(message);
}

void MountDaemon::Unmounted(const std::string& name)
{
    // A name already erased was announced by Eject(), so the folder event that follows its move
    // sends no second UNMOUNT.
    if (!_mounted.erase(name))
        return;
    Send(Message("UNMOUNT", kMediaPrefix + name));
}

void MountDaemon::OnServerMessage(const std::string& text)
{
    if (text != "DONE!")
        return;
    std::lock_guard<std::mutex> lock(_done_lock);
    // A count instead of a flag: Eject() compares it with an earlier value, so old replies need no
    // resetting.
    ++_dones;
    _done_cond.notify_all();
}

bool MountDaemon::TakeOut(const std::string& name)
{
    // The media folder's parent is the root's /; ejected media are kept.
    std::string root = _media_dir.substr(0, _media_dir.rfind('/'));
    std::string out = root + "/var/run/ejected";
    mkdir((root + "/var").c_str(), 0755);
    mkdir((root + "/var/run").c_str(), 0755);
    mkdir(out.c_str(), 0755);
    std::string target = out + "/" + name;
    // Keeps earlier media of the same name: if "CD" is taken the next try is "CD.1", then "CD.2".
    for (int i = 1; access(target.c_str(), F_OK) == 0; ++i)
        target = out + "/" + name + "." + std::to_string(i);
    // rename() works only within one file system; it also makes the folder leave in one step, seen
    // by the watch as IN_MOVED_FROM.
    return rename((_media_dir + "/" + name).c_str(), target.c_str()) == 0;
}

std::string MountDaemon::Insert(const std::string& dir)
{
    std::string trimmed = dir;
    // "/tmp/CD//" becomes "/tmp/CD", so the part after the last slash is "CD". A lone "/" is kept
    // and then refused for its empty name.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    std::string name = trimmed.substr(trimmed.rfind('/') + 1);
    if (!is_folder(trimmed) || name.empty() || name == "." || name == "..")
        return "error no folder " + dir;
    std::string target = _media_dir + "/" + name;
    // Checked first because rename() would silently replace an empty folder of that name.
    if (access(target.c_str(), F_OK) == 0)
        return "error /media/" + name + " is there already";
    // The watch reports it as mounted.
    if (rename(trimmed.c_str(), target.c_str()) != 0)
        return "error cannot move " + dir + ": " + strerror(errno);
    return "ok inserted /media/" + name;
}

// Runs on the serving thread, so a waiting eject holds up folder events and other clients until it
// returns. The reply must therefore come in on another thread.
std::string MountDaemon::Eject(const std::string& name, bool wait_for_server)
{
    if (name.find('/') != std::string::npos || !_mounted.count(name))
        return "error not mounted: " + name;
    std::string message = Message("UNMOUNT", kMediaPrefix + name);
    // The name stays in _mounted here, since Unmounted() needs to find it there to send the
    // message.
    if (!wait_for_server) {
        // Pulled out: gone before anyone is told (the watch sends UNMOUNT).
        if (!TakeOut(name))
            return "error cannot take out " + name;
        return "ok yanked /media/" + name;
    }
    // Erased before the folder moves, so that the watch event caused by TakeOut() finds nothing to
    // report.
    _mounted.erase(name);
    unsigned int dones;
    {
        std::lock_guard<std::mutex> lock(_done_lock);
        // Taken before sending: a reply that arrives before the wait begins has already changed
        // _dones, and the wait ends at once.
        dones = _dones;
    }
    if (!Send(message))
        return "error the server did not take the message";
    bool answered;
    {
        std::unique_lock<std::mutex> lock(_done_lock);
        answered = _done_cond.wait_for(
            lock, std::chrono::milliseconds(kDoneWaitMs), [&] { return _dones != dones; });
    }
    os::log("mountd_sim: %s for %s", answered ? "DONE! came" : "no DONE!", name.c_str());
    // The folder goes even when no reply came in time; only the answer line differs.
    TakeOut(name);
    return answered ? "ok " + message + " DONE!" : "error " + message + " without DONE!";
}

std::string MountDaemon::Command(const std::string& line)
{
    std::vector<std::string> w = words_of(line);
    // Takes the rest of the line after "insert" and one separator instead of w[1], so a folder
    // name may contain blanks: "insert /tmp/My CD" passes "/tmp/My CD".
    if (w.size() >= 2 && w[0] == "insert")
        return Insert(line.substr(line.find("insert") + 7));
    if (w.size() == 2 && (w[0] == "eject" || w[0] == "yank"))
        return Eject(w[1], w[0] == "eject");
    if (w.size() != 3 || w[0] != "ipod" || (w[1] != "add" && w[1] != "remove"))
        return "error usage: ipod add|remove PATH, insert DIR, eject NAME, yank NAME";
    const std::string& path = w[2];
    if (path[0] != '/')
        return "error the path must be absolute";
    std::string message = Message(w[1] == "add" ? "IPOD_ADD" : "IPOD_REMOVE", path);
    if (message.empty())
        return "error the path is too long";
    if (!Send(message))
        return "error the server did not take the message";
    return "ok " + message;
}

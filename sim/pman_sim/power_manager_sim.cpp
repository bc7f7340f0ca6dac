/*
 * Plays a power manager behind two listening sockets, served from the poll loop in run(). A device
 * connection starts as pending, and its one-byte hello makes it a request channel or an event
 * channel; a control connection carries text lines. Requests read and set the state fields and are
 * answered on their own channel, while control commands change the ignition and telemute inputs
 * and pass records to the event channels. Both sides share these fields without a lock, so run(),
 * request() and command() belong on one thread.
 */
#include "sim/pman_sim/power_manager_sim.h"

#include "lib/base/byte_order.h"
#include "lib/linux/pman_protocol.h"
#include "os/log.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Counted after complete lines have been taken out: 256 bytes without a newline are kept waiting
// for the rest, 257 close the connection.
constexpr size_t kMaxControlLine = 256;

} // namespace

power_manager_sim::power_manager_sim()
    : _ignition(1)
    , _telemute(1)
    , _power_state(PMAN_STATE_OFF)
    , _client_running(0)
    , _control6(0)
    , _control7(0)
    , _amplifier_mute(0)
    , _wake_ignition(-1)
{
}

power_manager_sim::~power_manager_sim()
{
    for (peer& p : _peers)
        close(p.fd);
}

bool power_manager_sim::run(int device_fd, int control_fd, int stop_fd)
{
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        // These three keep the places 0, 1 and 2, which the checks below rely on; peers follow
        // from index 3.
        fds.push_back({ stop_fd, POLLIN, 0 });
        fds.push_back({ device_fd, POLLIN, 0 });
        fds.push_back({ control_fd, POLLIN, 0 });
        // Event channels ask for no input, yet poll() still reports a hang-up or error on them, so
        // a closed reader is noticed.
        for (const peer& p : _peers)
            fds.push_back({ p.fd, static_cast<short>(p.kind == role::events ? 0 : POLLIN), 0 });
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            os::log("pman_sim: poll: %s", strerror(errno));
            return false;
        }
        if (fds[0].revents)
            return true;
        // A client opens both channels before it has anything sent that
        // raises an event (a control command, a request): whatever this
        // round serves, every channel opened before it is known by then.
        admit_device_peers(device_fd);
        // Peers by the descriptors polled: accepting changes _peers.
        std::vector<int> gone;
        for (size_t i = 3; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            // If admit_device_peers has already read the hello, the non-blocking recv() reports
            // EAGAIN here, which keeps the peer. A peer dropped there is no longer found.
            for (peer& p : _peers) {
                if (p.fd == fds[i].fd && !read_peer(p))
                    gone.push_back(p.fd);
            }
        }
        drop_peers(gone);
        if (fds[2].revents & POLLIN)
            accept_peer(control_fd, role::control);
    }
}

bool power_manager_sim::accept_peer(int listen_fd, role kind)
{
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return false;
    _peers.push_back({ fd, kind, std::string() });
    return true;
}

void power_manager_sim::admit_device_peers(int device_fd)
{
    // device_fd has to be non-blocking: the loop ends when accept4() fails, and a blocking
    // listener would wait there for the next client.
    while (accept_peer(device_fd, role::pending)) { }
    std::vector<int> gone;
    for (peer& p : _peers) {
        // A hello not there yet leaves the channel pending (EAGAIN).
        if (p.kind == role::pending && !read_peer(p))
            gone.push_back(p.fd);
    }
    drop_peers(gone);
}

// Callers collect descriptors first and drop them here, since erasing from _peers inside their own
// loops would invalidate the references they hold. A descriptor listed twice is closed once, as
// the second search finds nothing.
void power_manager_sim::drop_peers(const std::vector<int>& gone)
{
    for (int fd : gone) {
        for (size_t i = 0; i < _peers.size(); ++i) {
            if (_peers[i].fd == fd) {
                close(fd);
                _peers.erase(_peers.begin() + static_cast<long>(i));
                break;
            }
        }
    }
}

// Does one recv() per call; data left over makes poll() report the descriptor again. The reference
// p stays valid because neither command() nor request() adds or removes peers.
bool power_manager_sim::read_peer(peer& p)
{
    if (p.kind == role::control) {
        char buf[512];
        ssize_t n = recv(p.fd, buf, sizeof buf, 0);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        if (n == 0)
            return false;
        p.input.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = p.input.find('\n')) != std::string::npos;) {
            std::string line = p.input.substr(0, nl);
            p.input.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Events raised by the command leave before its answer line, as command() sends them
            // before it returns.
            std::string answer = command(line) + "\n";
            // A short answer to a local stream socket: one send, or the peer is gone.
            if (send(p.fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size()))
                return false;
        }
        if (p.input.size() > kMaxControlLine) {
            const char refused[] = "error line too long\n";
            send(p.fd, refused, sizeof refused - 1, MSG_NOSIGNAL);
            return false;
        }
        return true;
    }

    // The spare byte lets a message that is too long show up with a length above PMAN_MAX_REQUEST
    // instead of being cut to a valid one.
    uint8_t msg[PMAN_MAX_REQUEST + 1];
    ssize_t n = recv(p.fd, msg, sizeof msg, 0);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    if (n == 0)
        return false;
    if (p.kind == role::pending) {
        if (n == 1 && msg[0] == PMAN_HELLO_REQUESTS) {
            p.kind = role::requests;
            return true;
        }
        if (n == 1 && msg[0] == PMAN_HELLO_EVENTS) {
            p.kind = role::events;
            return true;
        }
        os::log("pman_sim: connection without a valid hello closed");
        return false;
    }
    if (p.kind != role::requests)
        return true;
    uint8_t reply[PMAN_MAX_REPLY];
    size_t length = request(msg, static_cast<size_t>(n), reply);
    if (length == 0) {
        os::log("pman_sim: malformed request of %zd bytes: connection closed", n);
        return false;
    }
    return send(p.fd, reply, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

size_t power_manager_sim::request(const uint8_t* msg, size_t length, uint8_t* out)
{
    uint32_t req = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!pman_decode_request(msg, length, &req, &data, &size))
        return 0;
    // Answered with the data it brought, and ahead of the recording below, so an unknown request
    // doesn't appear in the requests list.
    if (!pman_known_request(req))
        return pman_encode_reply(-1, ENOTTY, data, size, out);

    int32_t value = pman_request_carries_value(req) ? static_cast<int32_t>(get_le32(data)) : 0;
    std::string entry = std::to_string(pman_request_number(req));
    if (pman_request_carries_value(req))
        entry += " " + std::to_string(value);
    // Recorded before the value is checked, so a power state refused with EINVAL is listed as
    // well.
    _requests.push_back(entry);

    // The answer starts as a copy of the request data, so a set request gets its own value back.
    uint8_t answer[PMAN_MAX_DATA] = {};
    memcpy(answer, data, size);
    int32_t result = 0;
    switch (req) {
    case PMAN_GET_POWER_STATE:
        put_le32(answer, static_cast<uint32_t>(_power_state));
        break;
    case PMAN_SET_POWER_STATE:
        if (value < PMAN_STATE_ON || value > PMAN_STATE_OFF)
            return pman_encode_reply(-1, EINVAL, answer, size, out);
        // The stored value works once. After "wake ignition off", a change from 3 to 2 resets it
        // to -1, sets the ignition to 0 and sends the event before the reply to this request goes
        // out.
        if (_power_state == PMAN_STATE_OFF && value == PMAN_STATE_GOING_OFF && _wake_ignition >= 0) {
            // Woken: the ignition as it was found at the wake-up.
            int wake = _wake_ignition;
            _wake_ignition = -1;
            _power_state = value;
            set_ignition(wake);
        }
        _power_state = value;
        break;
    case PMAN_GET_STATUS:
        // Clears the copied request bytes, so fields not filled in here read as zero.
        memset(answer, 0, sizeof answer);
        put_le32(answer + PMAN_STATUS_IGNITION, static_cast<uint32_t>(_ignition));
        put_le32(answer + PMAN_STATUS_TELEMUTE, static_cast<uint32_t>(_telemute));
        result = 1;
        break;
    case PMAN_SET_CLIENT_RUNNING:
        _client_running = value;
        break;
    case PMAN_SET_CONTROL6:
        _control6 = value;
        break;
    case PMAN_SET_CONTROL7:
        _control7 = value;
        break;
    case PMAN_SET_AMPLIFIER_MUTE:
        _amplifier_mute = value;
        break;
    default:
        break; // 9 and 10: noted only
    }
    return pman_encode_reply(result, 0, answer, size, out);
}

// field is the byte offset of the value in the record; 0 stands for an event without a value,
// whose record holds its type and zeros.
void power_manager_sim::send_event(uint32_t type, size_t field, int32_t value)
{
    uint8_t record[PMAN_RECORD_SIZE] = {};
    put_le32(record + PMAN_EVENT_TYPE, type);
    if (field)
        put_le32(record + field, static_cast<uint32_t>(value));
    unsigned int sent = 0;
    for (const peer& p : _peers) {
        if (p.kind != role::events)
            continue;
        // MSG_DONTWAIT keeps a reader that has stopped from stalling the loop. A failed channel
        // stays in _peers; closing it is left to run().
        if (send(p.fd, record, sizeof record, MSG_NOSIGNAL | MSG_DONTWAIT)
            == static_cast<ssize_t>(sizeof record))
            ++sent;
        else
            os::log("pman_sim: event %u lost on a channel: %s", type, strerror(errno));
    }
    if (sent == 0)
        os::log("pman_sim: event %u: nobody reads events", type);
}

void power_manager_sim::set_ignition(int on)
{
    _ignition = on;
    send_event(PMAN_EVENT_IGNITION_CHANGED, PMAN_EVENT_IGNITION, on);
}

std::string power_manager_sim::state_text() const
{
    return "power " + std::to_string(_power_state) + " ignition " + std::to_string(_ignition) + " telemute "
        + std::to_string(_telemute) + " amplifier-mute " + std::to_string(_amplifier_mute) + " client "
        + std::to_string(_client_running) + " control6 " + std::to_string(_control6) + " control7 "
        + std::to_string(_control7);
}

std::string power_manager_sim::command(const std::string& line)
{
    std::vector<std::string> words;
    for (size_t i = 0; i < line.size();) {
        size_t start = line.find_first_not_of(" \t", i);
        if (start == std::string::npos)
            break;
        size_t end = line.find_first_of(" \t", start);
        if (end == std::string::npos)
            end = line.size();
        words.push_back(line.substr(start, end - start));
        i = end;
    }
    // Accepts the word at index at just when it is the last one. "ignition on now" has three
    // words, so it fails here and falls through to the unknown command answer.
    auto on_off = [&](size_t at, int* value) {
        if (words.size() != at + 1)
            return false;
        if (words[at] == "on")
            *value = 1;
        else if (words[at] == "off")
            *value = 0;
        else
            return false;
        return true;
    };
    int on = 0;
    if (words.empty())
        return "error empty command";
    const std::string& verb = words[0];
    if (verb == "ignition" && on_off(1, &on)) {
        set_ignition(on);
        return "ok ignition " + std::string(on ? "on" : "off");
    }
    if (verb == "key" && words.size() == 1) {
        send_event(PMAN_EVENT_POWER_KEY, PMAN_EVENT_KEY, 0);
        return "ok key";
    }
    if (verb == "telemute" && on_off(1, &on)) {
        // "on": the telephone line is active, which the input shows as 0.
        _telemute = on ? 0 : 1;
        send_event(PMAN_EVENT_TELEMUTE_CHANGED, 0, 0);
        return "ok telemute " + std::string(on ? "on" : "off");
    }
    if (verb == "wake" && words.size() == 3 && words[1] == "ignition" && on_off(2, &on)) {
        _wake_ignition = on;
        return "ok wake ignition " + std::string(on ? "on" : "off");
    }
    if (verb == "requests" && words.size() == 1) {
        std::string answer = "ok";
        // With "5 1" and "6" recorded the answer is "ok 5 1,6", and with nothing recorded a bare
        // "ok". Reading leaves the list as it is.
        for (size_t i = 0; i < _requests.size(); ++i)
            answer += (i ? "," : " ") + _requests[i];
        return answer;
    }
    if (verb == "state" && words.size() == 1)
        return "ok " + state_text();
    return "error unknown command: " + line.substr(0, 64);
}

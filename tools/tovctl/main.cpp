// tovctl: the packet bus's command-line client.
//
//   tovctl [--root DIR] send NAME ARGS...
//   tovctl [--root DIR] call NAME ARGS... --expect NAME [--timeout MS] [--json] [--hex]
//   tovctl [--root DIR] monitor [--json] [--hex]
//   tovctl [--root DIR] raw HEX...
//   tovctl [--root DIR] menu [--menu-id N] [--language N] [--timeout MS] [STEP...]
//
// menu walks the server's menus as one client with one menu id (default 1)
// for the whole session: the steps enter, list, select N, back, close, reset
// and letter C, from the command line in order, or else one per line from
// standard input.
//
// send and call look NAME up in the request table, --expect in the server
// message table; an id (0x804B) names any message. The bus is the one under
// --root, else under HX700_ROOT. Exit status: 0 done, 1 not sent or no
// answer in time, 2 wrong use or no bus.

#include "lib/linux/tovbus_linux_transport.h"
#include "lib/transport/tov_messages.h"
#include "os/paths.h"
#include "tools/tovctl/menu_session.h"
#include "tools/tovctl/tovctl_text.h"

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned int kDefaultCallTimeoutMs = 2000;

struct Options {
    std::string command;
    std::vector<std::string> args;
    std::string expect;
    unsigned int timeout_ms = kDefaultCallTimeoutMs;
    bool timeout_given = false;
    unsigned int menu_id = 1;
    unsigned int language = 0;
    bool json = false;
    bool hex = false;
};

int usage(const char* why = nullptr)
{
    if (why)
        fprintf(stderr, "tovctl: %s\n", why);
    fprintf(stderr,
        "usage: tovctl [--root DIR] send NAME ARGS...\n"
        "       tovctl [--root DIR] call NAME ARGS... --expect NAME [--timeout MS] [--json] [--hex]\n"
        "       tovctl [--root DIR] monitor [--json] [--hex]\n"
        "       tovctl [--root DIR] raw HEX...\n"
        "       tovctl [--root DIR] menu [--menu-id N] [--language N] [--timeout MS] [STEP...]\n"
        "STEP: enter, list, select N, back, close, reset, letter C (else one per line on stdin).\n"
        "NAME: a request (send, call) or server message (--expect) name, or an id such as 0x804B.\n"
        "ARGS: the message's fields in order; texts as given; setting values u32:N, byte:N or "
        "raw:TYPE:HEX.\n");
    return 2;
}

// Splits the command line. Options after the command are recognised up to
// "--"; everything else is an argument.
bool parse(int argc, char** argv, Options& o, std::string& error)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (strcmp(argv[i], "--root") == 0) {
            if (i + 1 >= argc) {
                error = "--root needs a folder";
                return false;
            }
            setenv("HX700_ROOT", argv[++i], 1);
        } else {
            error = std::string("unknown option ") + argv[i];
            return false;
        }
    }
    if (i >= argc) {
        error = "no command";
        return false;
    }
    o.command = argv[i++];
    bool options = true;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--json") {
            o.json = true;
        } else if (options && a == "--hex") {
            o.hex = true;
        } else if (options && (a == "--menu-id" || a == "--language")) {
            char* end = nullptr;
            unsigned long v = i + 1 < argc ? strtoul(argv[i + 1], &end, 10) : 256;
            if (i + 1 >= argc || *end != '\0' || v > 255) {
                error = a + " needs a number 0-255";
                return false;
            }
            ++i;
            (a == "--menu-id" ? o.menu_id : o.language) = static_cast<unsigned int>(v);
        } else if (options && (a == "--expect" || a == "--timeout")) {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            std::string v = argv[++i];
            if (a == "--expect") {
                o.expect = v;
            } else {
                char* end = nullptr;
                unsigned long ms = strtoul(v.c_str(), &end, 10);
                if (v.empty() || *end != '\0' || ms > 3600000ul) {
                    error = "--timeout needs milliseconds";
                    return false;
                }
                o.timeout_ms = static_cast<unsigned int>(ms);
                o.timeout_given = true;
            }
        } else if (options && a.size() > 2 && a.compare(0, 2, "--") == 0) {
            // Not an argument: a misspelt option would otherwise be sent or ignored.
            error = "unknown option " + a;
            return false;
        } else {
            o.args.push_back(a);
        }
    }
    return true;
}

std::string line_of(const std::vector<uint8_t>& packet, const Options& o)
{
    const uint32_t n = static_cast<uint32_t>(packet.size());
    return o.json ? tovctl::describe_json(packet.data(), n, o.hex)
                  : tovctl::describe(packet.data(), n, o.hex);
}

bool send_packet(Transport& bus, std::vector<uint8_t>& packet)
{
    const uint32_t n = static_cast<uint32_t>(packet.size());
    if (bus.SendPacket(packet.data(), n, TRANSPORT_WAIT_FOREVER) == n)
        return true;
    fprintf(stderr, "tovctl: the bus did not take the packet\n");
    return false;
}

// Builds the request named by the first argument from the others.
bool request_from(const Options& o, uint32_t max_packet, std::vector<uint8_t>& packet)
{
    if (o.args.empty()) {
        usage("which message?");
        return false;
    }
    const tov::MessageInfo* info = tovctl::lookup(o.args[0], true);
    if (!info) {
        fprintf(stderr, "tovctl: no request named %s\n", o.args[0].c_str());
        return false;
    }
    std::vector<std::string> fields(o.args.begin() + 1, o.args.end());
    std::string error = tovctl::build_packet(*info, fields, max_packet, packet);
    if (!error.empty()) {
        fprintf(stderr, "tovctl: %s\n", error.c_str());
        return false;
    }
    return true;
}

[[noreturn]] void finish(int status)
{
    fflush(stdout);
    fflush(stderr);
    // A receive may still block on the bus; end without waiting for it.
    _exit(status);
}

int monitor(Transport& bus, const Options& o)
{
    std::vector<uint8_t> buffer(bus.GetMaxPacketSize());
    for (;;) {
        uint32_t n = bus.ReceivePacket(buffer.data(), static_cast<uint32_t>(buffer.size()), 1000);
        if (n == 0 || n > buffer.size())
            continue;
        std::vector<uint8_t> packet(buffer.begin(), buffer.begin() + n);
        printf("%s\n", line_of(packet, o).c_str());
        fflush(stdout);
    }
}

int call(Transport& bus, const Options& o)
{
    const tov::MessageInfo* expected = tovctl::lookup(o.expect, false);
    if (!expected) {
        fprintf(stderr, "tovctl: no server message named %s\n", o.expect.c_str());
        return 2;
    }
    std::vector<uint8_t> request;
    if (!request_from(o, bus.GetMaxPacketSize(), request))
        return 2;

    std::mutex m;
    std::condition_variable cv;
    std::vector<uint8_t> answer;
    bool found = false;
    // The receive blocks; the thread is left behind when the process ends.
    std::thread([&] {
        std::vector<uint8_t> buffer(bus.GetMaxPacketSize());
        for (;;) {
            uint32_t n = bus.ReceivePacket(buffer.data(), static_cast<uint32_t>(buffer.size()), 1000);
            if (n < 2 || n > buffer.size() || get_le16(buffer.data()) != expected->id)
                continue;
            std::lock_guard<std::mutex> lock(m);
            answer.assign(buffer.begin(), buffer.begin() + n);
            found = true;
            cv.notify_all();
            return;
        }
    }).detach();

    if (!send_packet(bus, request))
        finish(1);
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::milliseconds(o.timeout_ms), [&] { return found; })) {
        fprintf(stderr, "tovctl: no %s within %u ms\n", expected->name, o.timeout_ms);
        finish(1);
    }
    printf("%s\n", line_of(answer, o).c_str());
    finish(0);
}

int menu(Transport& bus, const Options& o)
{
    constexpr unsigned int kMenuAnswerMs = 1000;
    tovctl::MenuSession session(&bus, static_cast<uint8_t>(o.menu_id), static_cast<uint8_t>(o.language),
        o.timeout_given ? o.timeout_ms : kMenuAnswerMs, stdout);
    std::vector<std::vector<std::string>> steps;
    std::string error;
    if (!tovctl::MenuSession::SplitSteps(o.args, steps, error))
        return usage(error.c_str());
    session.Start();
    int status = 0;
    auto run = [&](const std::vector<std::string>& step) {
        std::string why = session.Step(step);
        if (!why.empty()) {
            fprintf(stderr, "tovctl: %s\n", why.c_str());
            status = 1;
        }
    };
    if (!o.args.empty()) {
        for (const auto& step : steps)
            run(step);
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::vector<std::string> step;
            std::string w;
            while (words >> w)
                step.push_back(w);
            run(step);
        }
    }
    finish(status);
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    std::string error;
    if (!parse(argc, argv, o, error))
        return usage(error.c_str());
    if (o.command != "send" && o.command != "call" && o.command != "monitor" && o.command != "raw"
        && o.command != "menu")
        return usage(("unknown command " + o.command).c_str());
    if (o.command == "call" && o.expect.empty())
        return usage("call needs --expect NAME");

    std::unique_ptr<Transport> bus(CreateTovbusTransport(false));
    if (!bus->isConnected()) {
        fprintf(stderr, "tovctl: no bus at %s\n", os::fixed_path("/dev/tovbus").c_str());
        return 2;
    }

    if (o.command == "monitor")
        return monitor(*bus, o);
    if (o.command == "call")
        return call(*bus, o);
    if (o.command == "menu")
        return menu(*bus, o);

    std::vector<uint8_t> packet;
    if (o.command == "raw") {
        if (!tovctl::parse_hex(o.args, packet) || packet.empty())
            return usage("raw needs hex bytes");
    } else if (!request_from(o, bus->GetMaxPacketSize(), packet)) {
        return 2;
    }
    return send_packet(*bus, packet) ? 0 : 1;
}

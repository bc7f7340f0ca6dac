// tuner_sim: the TDA7705 tuner of a development host (sim/tuner_sim/tuner_sim.h).
//
//   tuner_sim [--socket PATH] [--rds-ms N] [--seek-ms N]
//   tuner_sim ctl [--socket PATH | --root DIR] COMMAND...
//
// --socket   the device socket (default <HX700_ROOT>/dev/tda7705); the
//            control socket is PATH + ".ctl"
// --rds-ms   how long an RDS read waits before its answer (default 100)
// --seek-ms  how long a seek takes to reach the next station (default 150)
// ctl        sends COMMAND (its words joined by spaces) to a running
//            tuner_sim's control socket and prints the answer; the status is
//            0 for an answer "ok ...", 1 otherwise

#include "os/paths.h"
#include "sim/tuner_sim/tuner_sim.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

volatile int g_stop = 0;

void on_signal(int)
{
    g_stop = 1;
}

bool parse_ms(const char* text, unsigned int* value)
{
    char* end = nullptr;
    unsigned long v = strtoul(text, &end, 10);
    if (!*text || *end || v > 60000)
        return false;
    *value = static_cast<unsigned int>(v);
    return true;
}

int usage()
{
    fprintf(stderr,
        "usage: tuner_sim [--socket PATH] [--rds-ms N] [--seek-ms N]\n"
        "       tuner_sim ctl [--socket PATH | --root DIR] COMMAND...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string path = os::fixed_path("/dev/tda7705");
    if (argc > 1 && strcmp(argv[1], "ctl") == 0) {
        int i = 2;
        if (i + 1 < argc && strcmp(argv[i], "--socket") == 0) {
            path = argv[i + 1];
            i += 2;
        } else if (i + 1 < argc && strcmp(argv[i], "--root") == 0) {
            path = std::string(argv[i + 1]) + "/dev/tda7705";
            i += 2;
        }
        std::string line;
        for (; i < argc; ++i)
            line += (line.empty() ? "" : " ") + std::string(argv[i]);
        if (line.empty())
            return usage();
        std::string answer = TunerSim::control(path, line);
        printf("%s\n", answer.empty() ? "error no answer" : answer.c_str());
        return answer.compare(0, 2, "ok") == 0 ? 0 : 1;
    }
    unsigned int rds_ms = 100;
    unsigned int seek_ms = 150;
    for (int i = 1; i < argc; ++i) {
        bool more = i + 1 < argc;
        if (strcmp(argv[i], "--socket") == 0 && more)
            path = argv[++i];
        else if (strcmp(argv[i], "--rds-ms") == 0 && more) {
            if (!parse_ms(argv[++i], &rds_ms))
                return usage();
        } else if (strcmp(argv[i], "--seek-ms") == 0 && more) {
            if (!parse_ms(argv[++i], &seek_ms))
                return usage();
        } else
            return usage();
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    TunerSim sim(path, rds_ms, seek_ms);
    if (!sim.open())
        return 1;
    fprintf(stderr, "tuner_sim: serving %s\n", path.c_str());
    sim.run(&g_stop);
    return 0;
}

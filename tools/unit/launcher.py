"""The simulated unit on a development host: lays out a root from data/,
starts the stand-ins and hx700_server with its working directory at the
root, shows the bus, and ends everything it started on Ctrl-C, SIGINT or
SIGTERM. Run through ./unit.sh; see usage() for the options.

Layout of a root (every fixed path of the programs lies below it):
  usr/hx700xmls/      model files (refreshed from data/ at every start)
  sys_config, sys_config_remote, sys_config_sxa   configuration models
  ufs/ nv_settings/   settings stores (kept between runs)
  tmp/ var/run/ dev/ media/   lock files, the media-mount pipes, sockets
  usr/sbin/           the programs the server starts (links into the build,
                      or stand-ins for programs from outside this system)
  log/                one log per program, and bus.log in --headless mode
  .edition            the edition whose settings the stores hold
"""

import argparse
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# How long the pieces may take to come up.
SOCKET_WAIT_S = 10
READY_WAIT_S = 30
STOP_WAIT_S = 5

# Programs the server starts, by the switch of its configuration that starts
# them: (switch, name under /usr/sbin, program of this build or None when it
# comes from outside this system).
CHILD_PROGRAMS = [
    ("StartKP350Client", "hx700_remote_client", "project/client/remote/hx700_remote_client"),
    ("StartSxaClient", "talvik_interface", "project/client/talvik_interface/talvik_interface"),
    ("StartHx700Client", "hx700_client_zoruvidu", None),
    # The sharing program comes from outside; its stand-in is of this build.
    ("KelvaneServer", "kelvane", "sim/kelvane_sim"),
]

# A program from outside this system: it reports that it stands in and
# waits until the server ends it.
STAND_IN = """#!/bin/sh
# Stand-in laid out by unit.sh for %(name)s, a program from outside this
# system: the server only needs to start and supervise it.
echo "%(name)s (stand-in): started $*" >&2
exec sleep 2147483647
"""


# The firmware updater's stand-in, laid out when the root has none of its
# own: it logs its arguments and ends with the code in tmp/tupdater.exit
# (1, "FAILURE: XML ERROR", when there is none; 0 wipes /ufs and ends the unit).
TUPDATER = """#!/bin/sh
echo "tupdater (stand-in): $*" >> '%(root)s/log/tupdater.log'
code=$(cat '%(root)s/tmp/tupdater.exit' 2>/dev/null || echo 1)
exit "$code"
"""


def note(text):
    print("unit: " + text, file=sys.stderr, flush=True)


def usage():
    return ("./unit.sh [--headless] [--root DIR] [--edition standard|sxa] [--build-dir DIR] [--no-build]"
            " [--no-tuner] [--no-ipod] [--pair]\n"
            "  --headless    no terminal display; the bus view goes to <root>/log/bus.log\n"
            "  --root DIR    use or create the unit's root there (default: root/ in the repository)\n"
            "  --edition     standard (default) or sxa (the NMEA 2000 audio server)\n"
            "  --build-dir   the build to run (default: build/ in the repository)\n"
            "  --no-build    run what is built, build nothing\n"
            "  --no-tuner    no simulated tuner: the server runs as a unit without one\n"
            "  --no-ipod     no simulated iPod docked (ipod_sim is not started)\n"
            "  --pair        two units sharing audio (root): A in DIR/a takes its source from B in DIR/b,\n"
            "                each in a network namespace of its own")


def build(build_dir):
    if not os.path.exists(os.path.join(build_dir, "build.ninja")):
        note("configuring " + build_dir)
        subprocess.run(["cmake", "-S", REPO, "-B", build_dir, "-G", "Ninja"], check=True,
                       stdout=subprocess.DEVNULL)
    note("building what is missing in " + build_dir)
    subprocess.run(["cmake", "--build", build_dir], check=True)


class SetupError(Exception):
    """A root or a file of data/ the unit cannot start from: one line says why."""


def describe(e):
    """One line for an error met while laying out the root."""
    if isinstance(e, OSError):
        where = e.filename if e.filename else ""
        if e.filename2:
            where += " -> " + e.filename2
        return "%s: %s" % (where, e.strerror) if where else str(e)
    return str(e)


class Config:
    """A configuration model file whose plain switches can be changed."""

    def __init__(self, path):
        self.path = path
        try:
            self.tree = ElementTree.parse(path)
            # Nesting deep enough to exhaust the recursion of the writer is
            # found here rather than when the file is saved (which happens
            # only when a switch changes).
            sum(1 for _ in self.tree.iter())
            if self._depth() > sys.getrecursionlimit() // 2:
                raise RecursionError()
        except ElementTree.ParseError as e:
            raise SetupError("%s: not a well-formed configuration file (%s)" % (path, e))
        except RecursionError:
            raise SetupError("%s: nested too deeply" % path)

    def _depth(self):
        deepest = 0
        todo = [(self.tree.getroot(), 1)]
        while todo:
            e, depth = todo.pop()
            deepest = max(deepest, depth)
            todo.extend((child, depth + 1) for child in e)
        return deepest

    def _param(self, name):
        for e in self.tree.iter():
            if e.tag.lower() == "element" and e.get("title", "").lower() == name.lower():
                return e
        return None

    def get_bool(self, name):
        e = self._param(name)
        if e is None:
            return False
        for p in e:
            if p.tag.lower() in ("boolprop", "writable_bool") and p.get("value") is not None:
                return p.get("value").lower() == "true"
        return False

    def set_bool(self, name, value):
        e = self._param(name)
        for p in (e if e is not None else []):
            if p.tag.lower() == "boolprop" and p.get("value") is not None:
                p.set("value", "true" if value else "false")
                return True
        return False

    def save(self):
        try:
            self.tree.write(self.path, encoding="UTF-8", xml_declaration=True)
        except RecursionError:
            raise SetupError("%s: nested too deeply" % self.path)


def lay_out(root, edition, build_dir, switches=None):
    """switches: configuration switches to set in sys_config (name -> bool)."""
    data = os.path.join(REPO, "data")
    for d in ("ufs", "nv_settings", "tmp", "var/run", "dev", "media", "usr/hx700xmls", "usr/sbin", "log"):
        os.makedirs(os.path.join(root, d), exist_ok=True)

    # The settings stores hold one edition's layout: another edition starts afresh.
    marker = os.path.join(root, ".edition")
    previous = open(marker).read().strip() if os.path.exists(marker) else None
    if previous and previous != edition:
        for f in ("ufs/staticData.server.data", "ufs/staticData.client.data"):
            path = os.path.join(root, f)
            if os.path.exists(path):
                os.remove(path)
        note("edition changed from %s to %s: the settings start from the defaults" % (previous, edition))
    with open(marker, "w") as f:
        f.write(edition + "\n")

    models = os.path.join(data, "usr", "hx700xmls")
    for f in sorted(os.listdir(models)):
        shutil.copyfile(os.path.join(models, f), os.path.join(root, "usr", "hx700xmls", f))
    for f in ("sys_config", "sys_config_remote"):
        shutil.copyfile(os.path.join(data, "config", edition, f), os.path.join(root, f))
    shutil.copyfile(os.path.join(data, "config", "sys_config_sxa"), os.path.join(root, "sys_config_sxa"))
    # The logos the unit shows on a docked iPod's screen.
    for f in ("logo_small.bmp", "logo_large.bmp"):
        shutil.copyfile(os.path.join(data, "usr", "sbin", f), os.path.join(root, "usr", "sbin", f))

    # The watchdog device: a plain file takes the server's writes.
    open(os.path.join(root, "dev", "watchdog"), "w").close()

    write_audio_home(root)

    updater = os.path.join(root, "usr", "sbin", "tupdater")
    if not os.path.lexists(updater):
        with open(updater, "w") as f:
            f.write(TUPDATER % {"root": root})
        os.chmod(updater, 0o755)

    config = Config(os.path.join(root, "sys_config"))
    changed = False
    for switch, value in (switches or {}).items():
        config.set_bool(switch, value)
        changed = True
    for switch, name, program in CHILD_PROGRAMS:
        target = os.path.join(root, "usr", "sbin", name)
        if os.path.lexists(target):
            os.remove(target)
        if not config.get_bool(switch):
            continue
        built = os.path.join(build_dir, program) if program else None
        if built and os.path.exists(built):
            os.symlink(built, target)
        elif built and switch != "StartSxaClient":
            # Not built yet: the server runs without it.
            config.set_bool(switch, False)
            changed = True
            note("%s is not built: %s off" % (name, switch))
        else:
            with open(target, "w") as f:
                f.write(STAND_IN % {"name": name})
            os.chmod(target, 0o755)
            if built:
                note("%s is not built: a stand-in waits in its place" % name)
    if changed:
        config.save()


# The server's HOME: ALSA's "hw:CARD,DEV" is the file plugin over "null",
# playing into var/run/alsa/CARD.out and capturing from CARD.in; libao (the
# decoder mpg321) plays through "hw:HX700AUDIO,0".
ASOUNDRC = """pcm.!hw {
\t@args [ CARD DEV SUBDEV ]
\t@args.CARD { type string }
\t@args.DEV { type integer default 0 }
\t@args.SUBDEV { type integer default -1 }
\ttype file
\tslave.pcm "null"
\tfile { @func concat strings [ "%(alsa)s/" $CARD ".out" ] }
\tinfile { @func concat strings [ "%(alsa)s/" $CARD ".in" ] }
\tformat "raw"
}
"""


def write_audio_home(root):
    home = os.path.join(root, "home")
    alsa = os.path.join(root, "var", "run", "alsa")
    os.makedirs(home, exist_ok=True)
    os.makedirs(alsa, exist_ok=True)
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write(ASOUNDRC % {"alsa": alsa})
    with open(os.path.join(home, ".libao"), "w") as f:
        f.write("default_driver=alsa\ndev=hw:HX700AUDIO,0\n")


# Two units on one boat's network (--pair): each in a network namespace of
# its own, joined by a veth pair on 192.168.0.0/24 so that the sharing
# transport's fixed broadcast address lands on the link. The namespaces are
# named after the root, so that pairs on different roots do not meet and a
# run that was killed leaves nothing the next one on its root does not remove.
PAIR = [
    # (folder under the root, namespace prefix, veth end, address, switch)
    ("a", "hx700-a", "hxpa", "192.168.0.1", "KelvaneClient"),
    ("b", "hx700-b", "hxpb", "192.168.0.2", "KelvaneServer"),
]


def pair_namespaces(root):
    """The two namespace names of the pair on this root."""
    suffix = hashlib.sha1(os.path.abspath(root).encode()).hexdigest()[:8]
    return [prefix + "-" + suffix for _, prefix, _, _, _ in PAIR]


def ip(*args):
    return subprocess.run(["ip"] + list(args), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True)


def remove_pair_network(root):
    for ns in pair_namespaces(root):
        ip("netns", "del", ns)


def make_pair_network(root):
    """The two namespaces and their link; SetupError with what failed."""
    remove_pair_network(root)
    ns_a, ns_b = pair_namespaces(root)
    (_, _, veth_a, _, _), (_, _, veth_b, _, _) = PAIR
    steps = [("netns", "add", ns_a), ("netns", "add", ns_b),
             ("link", "add", veth_a, "netns", ns_a, "type", "veth", "peer", "name", veth_b, "netns", ns_b)]
    for (_, _, veth, address, _), ns in zip(PAIR, pair_namespaces(root)):
        steps += [("-n", ns, "link", "set", "lo", "up"),
                  ("-n", ns, "addr", "add", address + "/24", "broadcast", "192.168.0.255", "dev", veth),
                  ("-n", ns, "link", "set", veth, "up"),
                  ("-n", ns, "route", "add", "224.0.0.0/4", "dev", veth)]
    for step in steps:
        r = ip(*step)
        if r.returncode != 0:
            remove_pair_network(root)
            raise SetupError("ip %s: %s" % (" ".join(step), r.stderr.strip()))


class Unit:
    def __init__(self, root, build_dir, headless, stopping, tuner=True, ipod=True, netns=None):
        self.stopping = stopping  # true once a signal asked to stop
        self.root = root
        self.build_dir = build_dir
        self.headless = headless
        self.tuner = tuner
        self.ipod = ipod
        self.netns = netns  # the unit's network namespace (--pair), None: the host's
        self.started = []  # (name, Popen), in start order
        self.env = dict(os.environ, HX700_ROOT=root)

    def program(self, relative):
        return os.path.join(self.build_dir, relative)

    def start(self, name, argv, log=True, cwd=None, env=None):
        out = open(os.path.join(self.root, "log", name + ".log"), "ab") if log else None
        if self.netns:
            # "ip netns exec" execs the program: the pid and group stay its own.
            argv = ["ip", "netns", "exec", self.netns] + argv
        p = subprocess.Popen(argv, cwd=cwd or self.root, env=env or self.env, stdin=subprocess.DEVNULL,
                             stdout=out if out else None, stderr=out if out else None,
                             start_new_session=True)
        if out:
            out.close()
        self.started.append((name, p))
        return p

    def wait_for(self, what, test, process, timeout_s):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            if self.stopping():
                raise RuntimeError("stopped")
            if test():
                return True
            if process.poll() is not None:
                raise RuntimeError("%s ended (status %s) before %s; see %s" % (
                    process.args[0], process.returncode, what, os.path.join(self.root, "log")))
            time.sleep(0.02)
        raise RuntimeError("no %s after %d s" % (what, timeout_s))

    def tovctl(self, *args, timeout_s=5):
        return subprocess.run([self.program("tools/tovctl"), "--root", self.root] + list(args), env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout_s)

    def bring_up(self, edition, announce=True):
        bus = self.start("tovbusd", [self.program("sim/tovbusd"), "--root", self.root])
        socket = os.path.join(self.root, "dev", "tovbus")
        self.wait_for("bus at " + socket, lambda: os.path.exists(socket), bus, SOCKET_WAIT_S)

        mountd = self.start("mountd_sim", [self.program("sim/mountd_sim"), "--root", self.root])
        fifos = [os.path.join(self.root, "var", "run", f) for f in ("TovMounterTX.fifo", "TovMounterRX.fifo")]
        self.wait_for("media-mount pipes", lambda: all(os.path.exists(f) for f in fifos), mountd, SOCKET_WAIT_S)

        # The power manager: the server's power controller opens its socket.
        pman = self.start("pman_sim", [self.program("sim/pman_sim"), "--root", self.root])
        device = os.path.join(self.root, "dev", "pman")
        self.wait_for("power manager at " + device, lambda: os.path.exists(device), pman, SOCKET_WAIT_S)

        # The docked iPod: its hidraw socket is there from the start unless --no-ipod.
        ipod_sim = self.program("sim/ipod_sim")
        ipod_control = os.path.join(self.root, "dev", "hidraw0.ctl")
        if self.ipod and os.path.exists(ipod_sim):
            ipod = self.start("ipod_sim", [ipod_sim, "--root", self.root])
            self.wait_for("iPod at " + ipod_control, lambda: os.path.exists(ipod_control), ipod, SOCKET_WAIT_S)
        else:
            for stale in (os.path.join(self.root, "dev", "hidraw0"), ipod_control):
                if os.path.lexists(stale):
                    os.remove(stale)

        canhubd = self.program("sim/canhubd")
        if edition == "sxa" and os.path.exists(canhubd):
            hub = self.start("canhubd", [canhubd, "--log", os.path.join(self.root, "log", "can0.log")])
            # The hub binds its control socket last: once that is there it takes endpoints.
            control = os.path.join(self.root, "dev", "can0.ctl")
            self.wait_for("CAN hub at " + control, lambda: os.path.exists(control), hub, SOCKET_WAIT_S)

        remotes = self.program("sim/remote_sim")
        if os.path.exists(remotes):
            # The wired remotes on the serial line "dev/ttyAMA0"; in terminal
            # mode their display is drawn here, driven through its control
            # socket <root>/dev/ttyAMA0.ctl ("key R K", "show", ...).
            argv = [remotes, "--root", self.root, "--no-stdin",
                    "--log", os.path.join(self.root, "log", "remote_sim.hex")]
            if self.headless:
                sim = self.start("remote_sim", argv)
            else:
                sim = self.start("remote_sim", argv + ["--display"], log=False)
            # The control socket comes last: once it is there the line is.
            control = os.path.join(self.root, "dev", "ttyAMA0.ctl")
            self.wait_for("wired remotes at " + control, lambda: os.path.exists(control), sim, SOCKET_WAIT_S)

        i2c_sim = self.program("sim/i2c_sim")
        if os.path.exists(i2c_sim):
            chips = self.start("i2c_sim", [i2c_sim, "--root", self.root])
            # The audio processors bind their control sockets last.
            control = os.path.join(self.root, "dev", "i2c-1.ctl")
            self.wait_for("audio processors at " + control, lambda: os.path.exists(control), chips, SOCKET_WAIT_S)

        tuner_sim = self.program("sim/tuner_sim")
        tuner_device = os.path.join(self.root, "dev", "tda7705")
        if self.tuner and os.path.exists(tuner_sim):
            tuner = self.start("tuner_sim", [tuner_sim, "--socket", tuner_device])
            # The control socket comes last: once it is there the tuner answers.
            self.wait_for("tuner at " + tuner_device, lambda: os.path.exists(tuner_device + ".ctl"), tuner,
                          SOCKET_WAIT_S)
        elif os.path.lexists(tuner_device):
            # A socket left by an earlier run would stand for a tuner.
            os.remove(tuner_device)

        # The satellite module on a pty at dev/ttyAMA2 ("sirius_comm_port").
        sirius_sim = self.program("sim/sirius_sim")
        if os.path.exists(sirius_sim):
            sirius_device = os.path.join(self.root, "dev", "ttyAMA2")
            sirius = self.start("sirius_sim", [sirius_sim, "--root", self.root, "--no-stdin",
                                               "--lineup", os.path.join(REPO, "sim", "sirius_sim", "lineup.txt"),
                                               "--trace", os.path.join(self.root, "log", "sirius_trace.log")])
            self.wait_for("satellite module at " + sirius_device, lambda: os.path.exists(sirius_device + ".ctl"),
                          sirius, SOCKET_WAIT_S)

        server = self.start("hx700_server", [self.program("project/server/hx700_server")],
                            env=dict(self.env, HOME=os.path.join(self.root, "home")))
        monitor = [self.program("tools/tovctl"), "--root", self.root, "monitor"]
        if self.headless:
            self.start("bus", monitor)
        else:
            self.start("bus", monitor, log=False)

        # The power state, not the version: a version request re-enters the
        # menu and, the first time, unmutes the output, which is the clients' call.
        def answers():
            return self.tovctl("call", "CLIENT_GET_POWER_STATE", "--expect", "SERVER_POWER_STATE",
                               "--timeout", "500").returncode == 0
        self.wait_for("answer from hx700_server on the bus", answers, server, READY_WAIT_S)
        if announce:
            print("unit ready", flush=True)

    def ended(self):
        """1 (and a note) when one of the programs has ended, else 0."""
        for name, p in self.started:
            if p.poll() is not None:
                if name == "hx700_server" and self.reboot_recorded():
                    # A firmware update ended with a reboot: on a host it
                    # is only recorded, and the unit is not started again.
                    note("hx700_server ended (status %s) for the reboot of a firmware update, recorded in %s;"
                         " the unit is not restarted" % (p.returncode, self.host_actions()))
                    return 1
                note("%s ended (status %s); see %s" % (name, p.returncode,
                                                     os.path.join(self.root, "log", name + ".log")))
                return 1
        return 0

    def watch(self, stop):
        """Until a signal asks to stop (stop() true) or a program ends."""
        while not stop():
            if self.ended():
                return 1
            time.sleep(0.1)
        return 0

    def host_actions(self):
        return os.path.join(self.root, "var", "run", "host_actions.log")

    def reboot_recorded(self):
        try:
            with open(self.host_actions()) as f:
                lines = f.read().split()
        except OSError:
            return False
        return bool(lines) and lines[-1] == "reboot"

    def end(self):
        """Ends what was started, last first; each process group, so that the
        server's own children go too."""
        for name, p in reversed(self.started):
            if p.poll() is None:
                try:
                    os.kill(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    p.wait(STOP_WAIT_S)
                except subprocess.TimeoutExpired:
                    note("%s did not end: killed" % name)
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
            try:
                p.wait(STOP_WAIT_S)
            except subprocess.TimeoutExpired:
                pass


def main(argv):
    parser = argparse.ArgumentParser(prog="unit.sh", usage=usage(), add_help=True)
    parser.add_argument("--headless", action="store_true")
    parser.add_argument("--root")
    parser.add_argument("--edition", choices=("standard", "sxa"), default="standard")
    parser.add_argument("--build-dir")
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--no-tuner", action="store_true")
    parser.add_argument("--no-ipod", action="store_true")
    parser.add_argument("--pair", action="store_true")
    args = parser.parse_args(argv)

    build_dir = os.path.abspath(args.build_dir or os.path.join(REPO, "build"))
    root = os.path.abspath(args.root or os.path.join(REPO, "root"))

    stopping = []

    def on_signal(signum, frame):
        stopping.append(signum)

    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, on_signal)

    if not args.no_build:
        try:
            build(build_dir)
        except subprocess.CalledProcessError:
            note("the build failed")
            return 1
    for needed in ("sim/tovbusd", "sim/mountd_sim", "sim/pman_sim", "project/server/hx700_server", "tools/tovctl"):
        if not os.path.exists(os.path.join(build_dir, needed)):
            note("%s is missing in %s" % (needed, build_dir))
            return 1

    if args.pair:
        return run_pair(args, build_dir, root, stopping)

    try:
        lay_out(root, args.edition, build_dir)
        # The sharing client probes the network it runs in: only in a
        # namespace of the launcher's own (--pair), never the host's.
        if Config(os.path.join(root, "sys_config")).get_bool("KelvaneClient"):
            raise SetupError("KelvaneClient is on: the unit would search the host's network for a sharing "
                             "unit; run two units with --pair instead")
    except SetupError as e:
        note("cannot lay out the root %s: %s" % (root, e))
        return 1
    except OSError as e:
        note("cannot lay out the root %s: %s" % (root, describe(e)))
        return 1
    note("root %s, %s edition; logs in %s" % (root, args.edition, os.path.join(root, "log")))
    unit = Unit(root, build_dir, args.headless, lambda: bool(stopping), tuner=not args.no_tuner, ipod=not args.no_ipod)
    status = 0
    try:
        unit.bring_up(args.edition)
        status = unit.watch(lambda: bool(stopping))
    except RuntimeError as e:
        if not stopping:
            note(str(e))
            status = 1
    finally:
        unit.end()
    return status


def run_pair(args, build_dir, root, stopping):
    """Unit A (root/a, "KelvaneClient") and unit B (root/b, "KelvaneServer"),
    each in its own network namespace, until a signal or a program ends."""
    if os.geteuid() != 0:
        note("--pair makes network namespaces: run it as root")
        return 1
    units = []
    try:
        make_pair_network(root)
        for (folder, _, _, address, switch), ns in zip(PAIR, pair_namespaces(root)):
            unit_root = os.path.join(root, folder)
            lay_out(unit_root, args.edition, build_dir, {switch: True})
            note("unit %s at %s in %s: root %s, %s edition" % (folder.upper(), address, ns, unit_root,
                                                                args.edition))
            units.append(Unit(unit_root, build_dir, args.headless, lambda: bool(stopping),
                              tuner=not args.no_tuner, ipod=not args.no_ipod, netns=ns))
    except (SetupError, OSError) as e:
        note("cannot lay out the pair in %s: %s" % (root, e if isinstance(e, SetupError) else describe(e)))
        remove_pair_network(root)
        return 1
    status = 0
    try:
        # B first: A's sharing client finds it when sharing is switched on.
        for unit in reversed(units):
            unit.bring_up(args.edition, announce=False)
        print("unit ready", flush=True)
        while status == 0 and not stopping:
            status = max(unit.ended() for unit in units)
            time.sleep(0.1)
    except RuntimeError as e:
        if not stopping:
            note(str(e))
            status = 1
    finally:
        for unit in units:
            unit.end()
        remove_pair_network(root)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

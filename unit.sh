#!/usr/bin/env bash
# Builds what is missing and starts the simulated unit on this host: the
# stand-ins, then hx700_server, with a decoded view of the bus. Ctrl-C ends
# everything it started.
#   ./unit.sh [--headless] [--root DIR] [--edition standard|sxa] [--build-dir DIR] [--no-build]
# Prints "unit ready" once the server answers on the bus.
set -euo pipefail
cd "$(dirname "$0")"
for arg in "$@"; do
  [ "$arg" = --no-build ] && exec /usr/bin/python3 tools/unit/launcher.py "$@"
done
./tools/setup-host.sh
exec /usr/bin/python3 tools/unit/launcher.py "$@"

#!/usr/bin/env bash
# Installs what Torvelle needs, builds it and starts it (under a virtual display when there is none).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh torvelle
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found, starting Torvelle under xvfb-run" >&2
  exec xvfb-run -a -s "-screen 0 1600x1000x24" ./build/torvelle "$@"
fi
exec ./build/torvelle "$@"

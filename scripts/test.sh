#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: the C++ tests (with real
# Dovecot, SMTP and Secret Service peers on this machine only) and the front end's tests.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
. scripts/node-env.sh
./scripts/build.sh
build_dir=${BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)

# Most tests wait on their peers (Dovecot, SMTP, a browser) rather than compute, so CTest runs two
# per core.
# A private session bus with an unlocked keyring for the credential-store tests, and a virtual
# display for the desktop tests; nothing here touches the user's own session. The command is
# spelled out inside: an exported shell function does not survive xvfb-run's /bin/sh.
# The keyring lives in a data folder of the run's own: the keyring daemon keeps its files under
# XDG_DATA_HOME, so with the user's own the tests' secrets went into the user's login keyring, and
# two runs at once (two worktrees) rewrote each other's keyring file and lost each other's items.
test_data_home=$(mktemp -d "${TMPDIR:-/tmp}/torvelle-test-data.XXXXXX")
trap 'rm -rf "$test_data_home"' EXIT
export build_dir jobs test_data_home
status=0
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session --config-file="$PWD/tests/support/session-bus.conf" -- bash -c '
  export XDG_DATA_HOME="$test_data_home"
  printf "torvelle-test\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  ctest --test-dir "$build_dir" --output-on-failure -j "$((jobs * 2))" --timeout 600' || status=$?

if [ -f ui/package.json ]; then
  (cd ui && npm test --silent) || status=$?
fi
exit $status

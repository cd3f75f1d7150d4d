#!/usr/bin/env bash
# Installs the Debian 12 packages Torvelle builds, runs and tests with.
# Idempotent: packages already present are skipped, so a second run costs a dpkg query.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git lld
  libclang-rt-14-dev  # libFuzzer and the sanitizers' runtime; its FuzzedDataProvider.h for the fuzz targets' seed runs
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # core libraries
  libssl-dev libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev
  libgmime-3.0-dev libgumbo-dev libicu-dev libhowardhinnant-date-dev libdate-tz3 tzdata
  libsodium-dev libargon2-dev libre2-dev libpoppler-cpp-dev libzip-dev libpugixml-dev
  libjpeg62-turbo-dev libpng-dev libexif-dev
  libbrotli-dev brotli zlib1g-dev
  # desktop
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libnotify-dev
  # real peers and the test desktop
  dovecot-imapd dovecot-managesieved dovecot-sieve dovecot-lmtpd python3-aiosmtpd python3-pil
  faketime  # the state sync tests run a computer whose clock is days off
  # another ManageSieve client, for the automatic-reply tests and benchmark
  sieve-connect
  xvfb xauth dbus dbus-x11 gnome-keyring isync
  # signs the test update packages; python3-dbus serves the stand-in notification service
  minisign python3-dbus
  # the invitation tests compare our calendar reading with these
  python3-icalendar python3-recurring-ical-events
  openbox trayer xdotool dunst  # a window manager, an XEmbed tray, a clicker and a notification server for the desktop tests
  notmuch libnotmuch-dev  # the search benchmark's comparison
  sqlite3  # the tool benchmark's comparison
  html2text  # the translation benchmark's comparison
  qpdf poppler-utils fonts-urw-base35  # readers of the exported reports in their tests
  libmicrohttpd-dev  # the local MCP endpoint's HTTP server
  libopenblas-dev libopenblas-pthread-dev libpulse-dev  # dictation: matrix products and microphone capture
  pulseaudio pulseaudio-utils espeak-ng sox python3-numpy  # the dictation tests' sound server, speech and reference
  # front end (curl, xz-utils and ca-certificates fetch Node.js when Debian's is too old)
  nodejs npm chromium curl xz-utils ca-certificates
)
# The dictation benchmark's outside anchors (PyTorch, pocketsphinx with its English model) are
# large and needed only to run it, so they come only when asked: TORVELLE_BENCH_DEPS=1. The
# benchmark skips an anchor whose program is missing.
if [ "${TORVELLE_BENCH_DEPS:-0}" = 1 ]; then
  packages+=(python3-torch pocketsphinx pocketsphinx-en-us)
fi

missing=()
for p in "${packages[@]}"; do
  # nodejs/npm may come from outside Debian (a newer Node on the image); keep that one.
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${#missing[@]} packages" >&2
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq >/dev/null
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The front end's build and test tools need a newer Node.js than Debian 12 ships. Unless the node on
# PATH is new enough, the pinned official build is fetched once into the user's cache, checked
# against its published SHA-256, and put first on PATH by node-env.sh.
. "$(dirname "$0")/node-env.sh"
if ! torvelle_node_fits; then
  case "$(dpkg --print-architecture)" in
    amd64) node_arch=x64 node_sha256=00bbd05e306ea68b6e13e17360d0e2f680b493ef95f2fea1c4296ff7437530bc ;;
    arm64) node_arch=arm64 node_sha256=06907b9c088ce62305bc1530e5c1ae1510245114645768f7750c349c5b6fe667 ;;
    *) echo "install-deps: no Node.js build is pinned for $(dpkg --print-architecture)" >&2; exit 1 ;;
  esac
  node_name="node-$torvelle_node_version-linux-$node_arch"
  echo "install-deps: fetching Node.js $torvelle_node_version (the system's is too old for the front end)" >&2
  node_tmp=$(mktemp -d)
  trap 'rm -rf "$node_tmp"' EXIT
  curl -fsSL --retry 3 -o "$node_tmp/$node_name.tar.xz" \
    "https://nodejs.org/dist/$torvelle_node_version/$node_name.tar.xz"
  if ! echo "$node_sha256  $node_tmp/$node_name.tar.xz" | sha256sum --check --status; then
    echo "install-deps: checksum mismatch for $node_name.tar.xz" >&2
    exit 1
  fi
  tar -xJf "$node_tmp/$node_name.tar.xz" -C "$node_tmp"
  # Moved into place whole, so an interrupted fetch never leaves a half-unpacked Node behind.
  mkdir -p "$(dirname "$torvelle_node_home")"
  rm -rf "$torvelle_node_home"
  mv "$node_tmp/$node_name" "$torvelle_node_home"
  export PATH="$torvelle_node_home/bin:$PATH"
  if ! torvelle_node_fits; then
    echo "install-deps: the fetched Node.js does not run here" >&2
    exit 1
  fi
fi

# Dovecot's packaged service is not used: tests start their own throwaway servers.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet dovecot 2>/dev/null; then
  systemctl stop dovecot >/dev/null 2>&1 || true
fi
exit 0

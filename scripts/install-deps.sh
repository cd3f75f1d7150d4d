#!/usr/bin/env bash
# Installs the Debian 12 packages Torvelle builds, runs and tests with.
# Idempotent: packages already present are skipped, so a second run costs a dpkg query.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # core libraries
  libssl-dev libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev
  libgmime-3.0-dev libgumbo-dev libicu-dev libhowardhinnant-date-dev
  libsodium-dev libargon2-dev libre2-dev libpoppler-cpp-dev libzip-dev libpugixml-dev
  libbrotli-dev brotli zlib1g-dev
  # desktop
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libnotify-dev
  # real peers and the test desktop
  dovecot-imapd dovecot-managesieved dovecot-sieve python3-aiosmtpd
  xvfb xauth dbus dbus-x11 gnome-keyring isync
  # front end
  nodejs npm chromium
)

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

# Dovecot's packaged service is not used: tests start their own throwaway servers.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet dovecot 2>/dev/null; then
  systemctl stop dovecot >/dev/null 2>&1 || true
fi
exit 0

#!/usr/bin/env bash
# Installs the independent GGUF reader that the dictation tests read converted model files back
# with (tests/speech/gguf-reader, pinned with its lockfile). npm ci runs only when node_modules is
# missing or package-lock.json changed since the last install.
set -euo pipefail
. "$(dirname "$0")/node-env.sh"
cd "$(dirname "$0")/../tests/speech/gguf-reader"

lock_hash=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -d node_modules ] || [ "$(cat node_modules/.torvelle-lock 2>/dev/null)" != "$lock_hash" ]; then
  echo "build-gguf-reader: installing the GGUF reader (npm ci)" >&2
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_hash" > node_modules/.torvelle-lock
fi

#!/usr/bin/env bash
# Builds the front end into ui/dist (embedded into the executable by the C++ build).
# npm ci runs only when node_modules is missing or package-lock.json changed since the last
# install, and the build itself is skipped while its inputs are unchanged since the last build.
set -euo pipefail
. "$(dirname "$0")/node-env.sh"
cd "$(dirname "$0")/../ui"

lock_hash=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -d node_modules ] || [ "$(cat node_modules/.torvelle-lock 2>/dev/null)" != "$lock_hash" ]; then
  echo "build-ui: installing front-end packages (npm ci)" >&2
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_hash" > node_modules/.torvelle-lock
fi

inputs_hash=$( { find src public -type f 2>/dev/null | LC_ALL=C sort | xargs -r sha256sum;
  sha256sum index.html package.json package-lock.json tsconfig.json vite.config.ts scripts/*.mjs ../src/app/commands_table.cpp; } | sha256sum | cut -d' ' -f1)
if [ -f dist/index.html ] && [ "$(cat node_modules/.torvelle-build 2>/dev/null)" = "$inputs_hash" ]; then
  exit 0
fi
npm run build --silent
echo "$inputs_hash" > node_modules/.torvelle-build

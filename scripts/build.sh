#!/usr/bin/env bash
# Configures and builds Torvelle into build/ (Release by default; BUILD_TYPE=Debug to change).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
build_dir=${BUILD_DIR:-build}
# Paths inside the checkout are hashed as relative ones, so ccache serves every worktree alike.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
# The precompiled headers are cacheable only when ccache may ignore their time stamps.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
if [ -f ui/package.json ]; then
  ./scripts/build-ui.sh
fi
./scripts/build-mcp-clients.sh
./scripts/build-gguf-reader.sh
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
jobs=$(nproc 2>/dev/null || echo 2)
ninja -C "$build_dir" -j "$jobs" "$@"

# Sourced by the scripts that run node or npm. The front end's build and test tools need Node.js
# 20.19+ (or 22.12+), newer than Debian 12's 18. When the node on PATH is too old, install-deps.sh
# unpacks the pinned official build below into the user's cache, and this puts it first on PATH.
torvelle_node_version=v22.20.0
torvelle_node_home="${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/torvelle/node-$torvelle_node_version"

# True when the node on PATH runs the front-end tools.
torvelle_node_fits() {
  command -v node >/dev/null 2>&1 || return 1
  node -e '
    const [major, minor] = process.versions.node.split(".").map(Number);
    process.exit((major === 20 && minor >= 19) || (major === 22 && minor >= 12) || major > 22 ? 0 : 1);
  ' >/dev/null 2>&1
}

if [ -x "$torvelle_node_home/bin/node" ] && ! torvelle_node_fits; then
  export PATH="$torvelle_node_home/bin:$PATH"
fi

# Sourced by the shell checks: a tool a check needs that is missing fails it, naming its package.
# usage: require_tool COMMAND DEBIAN_PACKAGE
require_tool() {
  command -v "$1" >/dev/null ||
    { echo "$1 is missing: scripts/test.sh installs it (Debian package $2)"; exit 1; }
}

#!/usr/bin/env bash
# Installs a build directory as the package does (cmake --install into a
# staging folder, prefix /usr), checks that the tree holds the agent, its
# renderer, desktop entry, AppStream metadata, icon, man page and user unit,
# and that the agent installed there answers "/status" and prints a PDF.
#
#   installed_tree_test.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

DESTDIR=$work/root cmake --install "$build" --prefix /usr >/dev/null
root=$work/root/usr
for f in bin/lumetra lib/lumetra/lumetra-renderer lib/lumetra/lumetra-desktop.so \
         share/applications/lumetra.desktop share/metainfo/com.quarvel.lumetra.metainfo.xml \
         share/icons/hicolor/scalable/apps/lumetra.svg share/man/man1/lumetra.1 \
         lib/systemd/user/lumetra.service; do
  [ -f "$root/$f" ] || fail "missing /usr/$f"
done
# Nothing of the tests or the developers' tools is installed.
extra=$(cd "$root" && find . -type f | grep -v -e '^./bin/lumetra$' -e '^./lib/lumetra/' -e '^./share/' -e '^./lib/systemd/user/' || true)
[ -z "$extra" ] || fail "installs more than the agent: $extra"
"$root/bin/lumetra" --version | grep -q '^lumetra [0-9]' || fail "--version"
# The unit names the binary where the build's prefix puts it.
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
grep -qx "ExecStart=$prefix/bin/lumetra --headless" "$root/lib/systemd/user/lumetra.service" || fail "unit ExecStart"
grep -qx 'Restart=on-failure' "$root/lib/systemd/user/lumetra.service" || fail "unit Restart"
grep -q '^Exec=lumetra$' "$root/share/applications/lumetra.desktop" || fail "desktop Exec"
grep -q '<launchable type="desktop-id">lumetra.desktop</launchable>' \
  "$root/share/metainfo/com.quarvel.lumetra.metainfo.xml" || fail "metainfo launchable"
echo "installed tree holds the agent and its files"

"$here/installed_agent_check.sh" "$root" "$build/tools/private_cups/private-cups-raw-listener"

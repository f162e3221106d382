#!/usr/bin/env bash
# Builds the .deb from a configured build directory, unpacks it and checks
# that it holds a working agent, its desktop entry, icon and user unit.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$work"/out/*.deb)
echo "built $(basename "$deb")"

fail() { echo "FAIL: $*"; exit 1; }
dpkg-deb -I "$deb" >"$work/info"
grep -q '^ Package: lumetra$' "$work/info" || fail "package name"
grep -q '^ Depends:.*cups-client' "$work/info" || fail "depends on cups-client"
grep -q '^ Depends:.*libqt6' "$work/info" || fail "shared library dependencies"

dpkg-deb -x "$deb" "$work/root"
prefix=$(sed -n 's/^set(CPACK_PACKAGING_INSTALL_PREFIX "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
root="$work/root$prefix"
for f in bin/lumetra share/applications/lumetra.desktop \
         share/icons/hicolor/scalable/apps/lumetra.svg lib/systemd/user/lumetra.service; do
  [ -f "$root/$f" ] || fail "missing $prefix/$f"
done
"$root/bin/lumetra" --version | grep -q '^lumetra [0-9]' || fail "--version"
grep -qx "ExecStart=$prefix/bin/lumetra --headless" "$root/lib/systemd/user/lumetra.service" || fail "unit ExecStart"
grep -qx 'Restart=on-failure' "$root/lib/systemd/user/lumetra.service" || fail "unit Restart"
grep -q '^Exec=lumetra' "$root/share/applications/lumetra.desktop" || fail "desktop Exec"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/share/applications/lumetra.desktop" || fail "desktop entry invalid"
fi
echo "package ok"

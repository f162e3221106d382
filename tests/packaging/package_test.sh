#!/usr/bin/env bash
# Builds the .deb from a configured build directory, unpacks it and checks
# that it holds a working agent, its desktop entry, icon and user unit.
set -euo pipefail
build=$1
work=$(mktemp -d)
chmod 755 "$work" # the scheduler's filters run as lp
trap 'rm -rf "$work"' EXIT

# Uncompressed: what is checked is what the package holds, and compressing
# a sanitizer build's binaries would take most of the test's time.
(cd "$work" && cpack -G DEB -B "$work/out" -D CPACK_DEBIAN_COMPRESSION_TYPE=none \
  --config "$build/CPackConfig.cmake" >/dev/null)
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
for f in bin/lumetra lib/lumetra/lumetra-renderer share/applications/lumetra.desktop \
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

# A PDF printed from the installed tree: the installed agent and its own
# renderer (never the build's), a private scheduler, a private data folder.
unset LUMETRA_RENDERER
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
export PRIVATE_CUPS_RAW_LISTENER="$build/tools/private_cups/private-cups-raw-listener"
cups_state="$work/cups"
agent_pid=
cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
  "$source_dir/tools/private_cups/private-cups" stop "$cups_state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$cups_state"
"$source_dir/tools/private_cups/private-cups" start "$cups_state" >"$work/cups.env" || fail "private CUPS"
cups_server=$(sed -n 's/^CUPS_SERVER=//p' "$work/cups.env")
out_dir=$(sed -n 's/^OUT_DIR=//p' "$work/cups.env")
data="$work/data"
mkdir -m 700 -p "$data" "$work/runtime"
token=tok_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX
(umask 077 && printf '%s' "$token" >"$data/pairing-token")
printf '%s' '{"mappings":{"office":{"printerName":"Office"}}}' >"$data/config.json"
QUARVEL_AGENT_DATA_DIR="$data" XDG_RUNTIME_DIR="$work/runtime" CUPS_SERVER="$cups_server" \
  "$root/bin/lumetra" --headless >"$work/agent.log" 2>&1 &
agent_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's|.*Lumetra listening on http://127.0.0.1:\([0-9]*\).*|\1|p' "$work/agent.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "installed agent did not start: $(cat "$work/agent.log")"
pdf=$(printf '%s' '%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 288 432] >> endobj
trailer << /Root 1 0 R >>
%%EOF' | base64 -w0)
answer=$(curl -s -w '\n%{http_code}' -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  --data "{\"labelType\":\"office\",\"jobId\":\"pkg\",\"fileType\":\"pdf\",\"base64Content\":\"$pdf\"}" \
  "http://127.0.0.1:$port/print")
[ "$(tail -n1 <<<"$answer")" = 200 ] || fail "print from the installed tree: $answer $(cat "$work/agent.log")"
for _ in $(seq 300); do
  [ -s "$out_dir/Office.pdf" ] && break
  sleep 0.1
done
pdfinfo "$out_dir/Office.pdf" | grep -q '^Pages: *1$' || fail "printed PDF: $(pdfinfo "$out_dir/Office.pdf" 2>&1)"
echo "installed tree printed a PDF"
echo "package ok"

#!/usr/bin/env bash
# Runs an installed agent headless and checks that it answers "/status" and
# prints a two-page PDF through a private scheduler, with both pages
# reaching the printer.
#
#   installed_agent_check.sh PREFIX RAW_LISTENER
#
# PREFIX is where the package put its files (/usr once installed, or the
# same under a staging folder);
# the agent runs with its own renderer from there, never a build's.
# RAW_LISTENER is the scheduler harness's raw listener. The private-cups
# script is taken from beside this script, else from the source tree.
# Run it in a network namespace of its own: the agent takes its usual port.
set -euo pipefail
prefix=${1%/}
listener=$2
here=$(cd "$(dirname "$0")" && pwd)
private_cups=$here/private-cups
[ -x "$private_cups" ] || private_cups=$here/../../tools/private_cups/private-cups

work=$(mktemp -d)
chmod 755 "$work" # the scheduler's filters run as lp
agent_pid=
cleanup() {
  if [ -n "$agent_pid" ]; then
    kill "$agent_pid" 2>/dev/null || true
    wait "$agent_pid" 2>/dev/null || true
  fi
  "$private_cups" stop "$work/cups" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$work/agent.log" ] && sed 's/^/  agent: /' "$work/agent.log"
  exit 1
}

unset LUMETRA_RENDERER LUMETRA_TEST_LIMITS QUARVEL_SERVER_URL DISPLAY WAYLAND_DISPLAY
mkdir -p "$work/cups"
PRIVATE_CUPS_RAW_LISTENER=$listener "$private_cups" start "$work/cups" >"$work/cups.env" || fail "private CUPS"
cups_server=$(sed -n 's/^CUPS_SERVER=//p' "$work/cups.env")
out_dir=$(sed -n 's/^OUT_DIR=//p' "$work/cups.env")

data=$work/data
mkdir -m 700 -p "$data" "$work/runtime"
token=tok_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX
(umask 077 && printf '%s' "$token" >"$data/pairing-token")
printf '%s' '{"mappings":{"office":{"printerName":"Office"}}}' >"$data/config.json"
QUARVEL_AGENT_DATA_DIR=$data XDG_RUNTIME_DIR=$work/runtime CUPS_SERVER=$cups_server \
  "$prefix/bin/lumetra" --headless >"$work/agent.log" 2>&1 &
agent_pid=$!
port=
for _ in $(seq 300); do
  port=$(sed -n 's|.*Lumetra listening on http://127.0.0.1:\([0-9]*\).*|\1|p' "$work/agent.log")
  [ -n "$port" ] && break
  kill -0 "$agent_pid" 2>/dev/null || fail "the installed agent exited"
  sleep 0.1
done
[ -n "$port" ] || fail "the installed agent did not start"
echo "installed agent $("$prefix/bin/lumetra" --version) listens on port $port"

status=$(curl -s --max-time 30 -w '\n%{http_code}' "http://127.0.0.1:$port/status")
[ "$(tail -n1 <<<"$status")" = 200 ] || fail "/status: $status"
grep -q '"running":true' <<<"$status" || fail "/status says it is not running: $status"
grep -q '"name":"Office"' <<<"$status" || fail "/status lists no Office printer: $status"
echo "installed agent answered /status"

# Two pages of 4 x 6 in, the second one landscape.
pdf=$(printf '%s' '%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 288 432] >> endobj
4 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 432 288] >> endobj
trailer << /Root 1 0 R >>
%%EOF' | base64 -w0)
answer=$(curl -s --max-time 60 -w '\n%{http_code}' -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  --data "{\"labelType\":\"office\",\"jobId\":\"pkg\",\"fileType\":\"pdf\",\"base64Content\":\"$pdf\"}" \
  "http://127.0.0.1:$port/print")
[ "$(tail -n1 <<<"$answer")" = 200 ] || fail "print: $answer"
for _ in $(seq 600); do
  [ -s "$out_dir/Office.pdf" ] && pdfinfo "$out_dir/Office.pdf" >/dev/null 2>&1 && break
  sleep 0.1
done
pages=$(pdfinfo "$out_dir/Office.pdf" 2>&1 | sed -n 's/^Pages: *//p')
[ "$pages" = 2 ] || fail "printed PDF has ${pages:-no} pages, not 2: $(pdfinfo "$out_dir/Office.pdf" 2>&1)"
echo "installed agent printed a PDF of 2 pages"

#!/usr/bin/env bash
# The private network namespace really is private: an agent listening on
# 38271 inside one is unreachable from a second one, while its own
# namespace reaches it.
set -euo pipefail
lumetra=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 0700 "$work/data" "$work/runtime"

inner=$(cat <<'SCRIPT'
set -euo pipefail
lumetra=$1 here=$2 work=$3
QUARVEL_AGENT_DATA_DIR=$work/data XDG_RUNTIME_DIR=$work/runtime "$lumetra" --headless >"$work/agent.log" 2>&1 &
agent=$!
trap 'kill $agent 2>/dev/null; wait $agent 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q 'listening on http://127.0.0.1:38271' "$work/agent.log" && break
  sleep 0.1
done
grep -q 'listening on http://127.0.0.1:38271' "$work/agent.log" || { echo "FAIL: agent did not listen on 38271"; cat "$work/agent.log"; exit 1; }
(exec 3<>/dev/tcp/127.0.0.1/38271) || { echo "FAIL: own namespace cannot reach the agent"; exit 1; }
if "$here/private-net" bash -c 'exec 3<>/dev/tcp/127.0.0.1/38271' 2>/dev/null; then
  echo "FAIL: a second private namespace reached the agent"; exit 1
fi
echo "private namespaces are isolated"
SCRIPT
)
"$here/private-net" bash -c "$inner" inner "$lumetra" "$here" "$work"

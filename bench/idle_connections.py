#!/usr/bin/env python3
"""How the running agent copes with a crowd of idle and trickling clients.

Starts `lumetra --headless` (path given, default build/src/lumetra) in
private folders, at the usual descriptor limit of 1024, and reports:
  - the time a new client waits for GET /status on an idle agent (reference)
    and with 2,000 idle connections opened at once plus 64 trickling ones,
    and the ratio between them;
  - the share of one core the agent uses while those connections sit.

Run it in a private network namespace, so it cannot collide with another
agent:  unshare --net sh -c 'ip link set lo up && exec python3 bench/idle_connections.py'
Sends traffic to 127.0.0.1 only; every loop is bounded.
"""
import os
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from measure import exchange

IDLE = 2000
TRICKLING = 64
SAMPLES = 20


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_latency(port):
    elapsed, status, _ = exchange(port, "GET", "/status", timeout=5)
    if status != 200:
        raise RuntimeError(f"unexpected answer: {status}")
    return elapsed


def latencies(port):
    return [status_latency(port) for _ in range(SAMPLES)]


def open_at_once(port, count):
    """Non-blocking connects, all started before any completes."""
    socks = []
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        socks.append(s)
    return socks


def trickle(port, stop):
    socks = []
    for _ in range(TRICKLING):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.setblocking(False)
        socks.append(s)
    header = b"GET /status HTTP/1.1\r\nX-Slow: " + b"a" * 4000
    position = 0
    while not stop.wait(0.1):
        for s in socks:
            try:
                s.send(header[position:position + 1])
            except OSError:
                pass  # closed by the agent to make room: it stays closed
        position = (position + 1) % len(header)
    for s in socks:
        s.close()


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/src/lumetra"
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ,
                   QUARVEL_AGENT_DATA_DIR=f"{home}/data", XDG_DATA_HOME=f"{home}/xdg-data",
                   XDG_CONFIG_HOME=f"{home}/config", XDG_RUNTIME_DIR=home,
                   CUPS_SERVER=f"{home}/no-cups.sock", QT_QPA_PLATFORM="offscreen")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        agent = subprocess.Popen(["prlimit", "--nofile=1024:1024", binary, "--headless"],
                                 stdout=subprocess.PIPE, env=env)
        try:
            line = agent.stdout.readline().decode()
            if "listening on" not in line:
                raise RuntimeError(f"agent did not start: {line}")
            port = int(line.rsplit(":", 1)[1])

            reference = latencies(port)
            idle_cpu_before = cpu_seconds(agent.pid)
            time.sleep(2)
            reference_cpu = (cpu_seconds(agent.pid) - idle_cpu_before) / 2

            stop = threading.Event()
            trickler = threading.Thread(target=trickle, args=(port, stop))
            trickler.start()
            time.sleep(0.5)
            crowd = open_at_once(port, IDLE)
            time.sleep(0.5)  # let the burst be accepted

            loaded = latencies(port)
            before = cpu_seconds(agent.pid)
            start = time.perf_counter()
            time.sleep(3)
            loaded_cpu = (cpu_seconds(agent.pid) - before) / (time.perf_counter() - start)

            stop.set()
            trickler.join()
            for s in crowd:
                s.close()
        finally:
            agent.terminate()
            agent.wait(10)

    ref_median, load_median = statistics.median(reference), statistics.median(loaded)
    print(f"new client, idle agent:      median {ref_median * 1000:.2f} ms, max {max(reference) * 1000:.2f} ms")
    print(f"new client, {IDLE} idle + {TRICKLING} trickling: median {load_median * 1000:.2f} ms, "
          f"max {max(loaded) * 1000:.2f} ms (target: under 100 ms)")
    print(f"ratio loaded/idle (median):  {load_median / ref_median:.2f}")
    print(f"agent CPU, idle agent:       {reference_cpu * 100:.1f} % of a core")
    print(f"agent CPU, with the crowd:   {loaded_cpu * 100:.1f} % of a core (target: under 10 %)")


if __name__ == "__main__":
    main()

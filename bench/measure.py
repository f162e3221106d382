"""The measurements of bench/run; it starts the processes, this measures.

Every figure is a median of several runs; references are measured in the
same run, interleaved with the agent's runs where they share the machine.
"""

import argparse
import base64
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import threading
import time

TARGETS = {}


def exchange(port, method, path, token=None, body=b"", timeout=120):
    """One request on its own connection; the time to the full answer (s),
    the status and the body."""
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n"
    if token:
        head += f"Authorization: Bearer {token}\r\n"
    if body:
        head += f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
    data = head.encode() + b"\r\n" + body
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        answer = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
            head_end = answer.find(b"\r\n\r\n")
            if head_end >= 0:
                m = re.search(rb"(?i)content-length: *(\d+)", answer[:head_end])
                if m and len(answer) >= head_end + 4 + int(m.group(1)):
                    break
    elapsed = time.perf_counter() - start
    status = int(answer.split(b" ", 2)[1]) if answer else 0
    return elapsed, status, answer[answer.find(b"\r\n\r\n") + 4:]


def wait_for_port(port, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def wait_idle(seconds=60):
    """Waits until the scheduler has no jobs left, so one job's filters do
    not run during the next measurement."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        out = subprocess.run(["lpstat", "-o"], capture_output=True, text=True).stdout
        if not out.strip():
            return
        time.sleep(0.05)


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def wrk_rate(port, token, seconds, path="/mappings"):
    out = subprocess.run(
        ["wrk", "-t1", "-c16", f"-d{seconds}s", "-H", "Connection: close", "-H", f"Authorization: Bearer {token}",
         f"http://127.0.0.1:{port}{path}"],
        capture_output=True, text=True, check=True).stdout
    rate = float(re.search(r"Requests/sec:\s*([\d.]+)", out).group(1))
    if re.search(r"Non-2xx or 3xx responses", out):
        raise SystemExit(f"wrk saw failed answers on port {port}:\n{out}")
    return rate


def pdf(pages, strokes, text=b""):
    """A PDF of `pages` 4 x 6 inch pages, each with `strokes` short lines."""
    content = b"0 G 0.5 w\n" + b"".join(
        b"%d %d m %d %d l S\n" % (10 + (i * 37) % 260, 10 + (i * 53) % 410, 19 + (i * 37) % 260, 14 + (i * 53) % 410)
        for i in range(strokes))
    if text:
        content += b"BT /F1 24 Tf 20 380 Td (" + text + b") Tj ET\n"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(pages)) +
               b"] /Count %d >>" % pages,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    for i in range(pages):
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 432] /Contents %d 0 R "
                       b"/Resources << /Font << /F1 3 0 R >> >> >>" % (5 + 2 * i))
        objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    out = b"%PDF-1.4\n"
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def pdf_from_objects(objects):
    out = b"%PDF-1.4\n"
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def hostile_pdfs():
    """The hostile set: what each PDF does, and its bytes."""
    import zlib

    def deflated(data, keys=b""):
        packed = zlib.compress(data, 9)
        return b"<< /Length %d /Filter /FlateDecode " % len(packed) + keys + b" >>\nstream\n" + packed + b"\nendstream"

    head = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"]
    page = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 432] /Contents 4 0 R /Resources %s >>"
    forms = head + [page % b"<< /XObject << /F 5 0 R >> >>", b"<< /Length 8 >>\nstream\nq /F Do Q\nendstream"]
    for level in range(8):
        body, resources = (b"q /F Do Q\n" * 10, b"<< /XObject << /F %d 0 R >> >>" % (6 + level)) if level < 7 \
            else (b"0 g 1 1 2 2 re f\n", b"<< >>")
        forms.append(b"<< /Type /XObject /Subtype /Form /BBox [0 0 288 432] /Resources " + resources +
                     b" /Length %d >>\nstream\n" % len(body) + body + b"endstream")

    def listed(count=100000):
        """`count` identical pages in one compressed object stream, with a
        compressed cross-reference stream: under a megabyte."""
        import struct
        bodies = [b"<</Type/Pages/MediaBox[0 0 288 432]/Count %d/Kids[" % count +
                  b"".join(b"%d 0 R " % (3 + i) for i in range(count)) + b"]>>"] + [b"<</Type/Page/Parent 2 0 R>>"] * count
        header, data = b"", b""
        for i, body in enumerate(bodies):
            header += b"%d %d " % (2 + i, len(data))
            data += body + b" "
        stream_number, packed = 3 + count, zlib.compress(header + data, 9)
        out = b"%PDF-1.5\n"
        catalog_at = len(out)
        out += b"1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n"
        stream_at = len(out)
        out += (b"%d 0 obj\n<</Type/ObjStm/N %d/First %d/Length %d/Filter/FlateDecode>>\nstream\n"
                % (stream_number, len(bodies), len(header), len(packed)) + packed + b"\nendstream\nendobj\n")
        xref_at = len(out)
        rows = struct.pack(">BII", 0, 0, 65535) + struct.pack(">BII", 1, catalog_at, 0)
        rows += b"".join(struct.pack(">BII", 2, stream_number, i) for i in range(len(bodies)))
        rows += struct.pack(">BII", 1, stream_at, 0) + struct.pack(">BII", 1, xref_at, 0)
        xref = zlib.compress(rows, 9)
        out += (b"%d 0 obj\n<</Type/XRef/Size %d/W[1 4 4]/Root 1 0 R/Length %d/Filter/FlateDecode>>\nstream\n"
                % (stream_number + 1, stream_number + 2, len(xref)) + xref +
                b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref_at)
        return out

    def boxed(side, count=1):
        kids = b" ".join(b"%d 0 R" % (3 + i) for i in range(count))
        return pdf_from_objects([b"<< /Type /Catalog /Pages 2 0 R >>",
                                 b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % count] +
                                [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %s %s] >>" % (side, side)] * count)

    return [
        ("content-stream bomb", pdf_from_objects(head + [page % b"<< >>", deflated(b"1 1 2 2 re f\n" * (64 * 1024 * 1024 // 13))])),
        ("nested forms", pdf_from_objects(forms)),
        ("huge declared image", pdf_from_objects(head + [
            page % b"<< /XObject << /I 5 0 R >> >>", b"<< /Length 28 >>\nstream\nq 288 0 0 432 0 0 cm /I Do Q\nendstream",
            deflated(b"\x80" * 192, b"/Type /XObject /Subtype /Image /Width 120000 /Height 120000 "
                                    b"/ColorSpace /DeviceRGB /BitsPerComponent 8")])),
        ("one page listed 100,000 times", listed()),
        ("1e30 MediaBox", boxed(b"1" + b"0" * 30)),
        ("0.001 MediaBox", boxed(b"0.001")),
        ("501 pages", boxed(b"288", 501)),
    ]


def children_of(pid):
    children = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                children += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return children


def status_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def peak_memory_across_hostile(port, token, pid):
    """The agent's peak resident memory while the hostile set is refused,
    and its renderers' largest resident memory seen meanwhile (MB)."""
    renderers_kb = 0
    for name, content in hostile_pdfs():
        body = print_body("pdf", "pdf", content)
        result = {}
        poster = threading.Thread(target=lambda: result.setdefault("answer", exchange(port, "POST", "/print", token, body)))
        poster.start()
        while poster.is_alive():
            for child in children_of(pid):
                renderers_kb = max(renderers_kb, status_kb(child, "VmRSS"))
            time.sleep(0.02)
        poster.join()
        if result["answer"][1] != 400:
            raise SystemExit(f"{name} was not refused: {result['answer']!r}")
    return status_kb(pid, "VmHWM") / 1024, renderers_kb / 1024


def print_body(label_type, file_type, content):
    return json.dumps({"labelType": label_type, "jobId": "bench", "fileType": file_type,
                       "base64Content": base64.b64encode(content).decode()}).encode()


def timed_lp(args):
    start = time.perf_counter()
    subprocess.run(["lp", "-s"] + args, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def print_versus_lp(port, token, label_type, file_type, content, lp_args, path, runs):
    """Medians of the agent's POST "/print" to its answer and of `lp` alone
    on the same file, run in turns with the scheduler idle before each."""
    with open(path, "wb") as f:
        f.write(content)
    body = print_body(label_type, file_type, content)
    ours, theirs = [], []
    for _ in range(runs):
        wait_idle()
        elapsed, status, answer = exchange(port, "POST", "/print", token, body)
        if status != 200:
            raise SystemExit(f"print failed: {status} {answer!r}")
        ours.append(elapsed)
        wait_idle()
        theirs.append(timed_lp(lp_args + [path]))
    return statistics.median(ours), statistics.median(theirs)


def pdf_to_raw_versus_driver(port, token, work, content, runs):
    """Medians of a PDF label's way to the printer's ZPL: the agent's POST
    "/print" to a raw queue until the ZPL job has arrived whole at the
    printer (the raw listener renames it then), and `lp` of the same PDF to
    the queue with CUPS's own ZPL label driver until the driver's last
    command is in its output file."""
    raw_dir = os.environ["RAW_DIR"]
    driver_out = os.path.join(os.environ["OUT_DIR"], "Label_4x6.zpl")
    driver_end = b"^IDR:CUPS.GRF^FS\n^XZ\n"
    path = os.path.join(work, "label-raw.pdf")
    with open(path, "wb") as f:
        f.write(content)
    body = print_body("rawpdf", "pdf", content)

    def raw_jobs():
        return sorted(n for n in os.listdir(raw_dir) if n.startswith("job-") and n.endswith(".bin"))

    def driver_done():
        try:
            with open(driver_out, "rb") as f:
                f.seek(0, os.SEEK_END)
                if f.tell() < len(driver_end):
                    return False
                f.seek(-len(driver_end), os.SEEK_END)
                return f.read() == driver_end
        except FileNotFoundError:
            return False

    def until(done, what):
        deadline = time.perf_counter() + 60
        while not done():
            if time.perf_counter() > deadline:
                raise SystemExit(f"{what} did not arrive")
            time.sleep(0.001)

    ours, theirs = [], []
    for _ in range(runs):
        wait_idle()
        before = len(raw_jobs())
        start = time.perf_counter()
        _, status, answer = exchange(port, "POST", "/print", token, body)
        if status != 200:
            raise SystemExit(f"print failed: {status} {answer!r}")
        until(lambda: len(raw_jobs()) > before, "the agent's ZPL")
        ours.append(time.perf_counter() - start)
        with open(os.path.join(raw_dir, raw_jobs()[-1]), "rb") as f:
            if not f.read(3) == b"^XA":
                raise SystemExit("the raw queue got no ZPL")
        wait_idle()
        if os.path.exists(driver_out):
            os.remove(driver_out)
        start = time.perf_counter()
        subprocess.run(["lp", "-s", "-d", "Label_4x6", path], check=True, stdout=subprocess.DEVNULL)
        until(driver_done, "the driver's ZPL")
        theirs.append(time.perf_counter() - start)
    return statistics.median(ours), statistics.median(theirs)


def completed_jobs():
    out = subprocess.run(["lpstat", "-W", "completed", "-o"], capture_output=True, text=True).stdout
    return len([line for line in out.splitlines() if line.strip()])


def batch_versus_lp(port, token, work, content, count, width):
    """The time for `count` labels over `width` connections at once, each
    connection sending its next label when the last one is answered, against
    `count` runs of `lp` on the same file `width` at a time; both to accepted.
    Checks that every label printed, once, with one log entry each, and that
    the log keeps each connection's labels in the order they were sent."""
    path = os.path.join(work, "batch.pdf")
    with open(path, "wb") as f:
        f.write(content)
    bodies = [json.dumps({"labelType": "pdf", "jobId": f"batch-{i}", "fileType": "pdf",
                          "base64Content": base64.b64encode(content).decode()}).encode() for i in range(count)]

    def run_at_once(task):
        next_index = iter(range(count))
        lock = threading.Lock()
        sent = [[] for _ in range(width)]

        def worker(w):
            while True:
                with lock:
                    i = next(next_index, None)
                if i is None:
                    return
                task(i)
                sent[w].append(i)

        threads = [threading.Thread(target=worker, args=(w,)) for w in range(width)]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return time.perf_counter() - start, sent

    failures = []

    def agent_print(i):
        _, status, answer = exchange(port, "POST", "/print", token, bodies[i])
        if status != 200:
            failures.append((i, status, answer))

    wait_idle(600)
    completed_before = completed_jobs()
    ours, sent = run_at_once(agent_print)
    if failures:
        raise SystemExit(f"batch print failed: {failures[:3]!r}")
    wait_idle(600)
    printed = completed_jobs() - completed_before
    with open(os.path.join(work, "data", "print-log.json")) as f:
        log = [e for e in json.load(f) if e["jobId"].startswith("batch-")]
    logged = [int(e["jobId"].split("-")[1]) for e in reversed(log)]
    position = {i: n for n, i in enumerate(logged)}
    in_order = len(position) == count and all(
        all(position[a] < position[b] for a, b in zip(s, s[1:])) for s in sent)
    if printed != count or len(log) != count or not all(e["success"] for e in log) or not in_order:
        raise SystemExit(f"batch: {printed} printed, {len(log)} logged, in order: {in_order}")

    theirs, _ = run_at_once(lambda i: timed_lp(["-d", "Label_4x6", path]))
    wait_idle(600)
    return ours, theirs


def worst_status_while_printing(port, token, content, runs):
    body = print_body("big", "pdf", content)
    worsts = []
    for _ in range(runs):
        wait_idle(300)
        done = threading.Event()
        result = {}

        def post():
            result["answer"] = exchange(port, "POST", "/print", token, body)
            done.set()

        poster = threading.Thread(target=post)
        poster.start()
        latencies = []
        while not done.is_set():
            elapsed, status, _ = exchange(port, "GET", "/status")
            if status != 200:
                raise SystemExit(f"/status failed: {status}")
            if not done.is_set():
                latencies.append(elapsed)
        poster.join()
        if result["answer"][1] != 200:
            raise SystemExit(f"large print failed: {result['answer']!r}")
        worsts.append(max(latencies) if latencies else float("nan"))
        subprocess.run(["cancel", "-a"], check=False)
    return statistics.median(worsts), len(latencies)


class Report:
    def __init__(self):
        self.missed = False

    def line(self, name, value, reference, unit, target, met):
        ratio = value / reference if reference else None
        self.missed |= not met
        ref = f"{reference:.2f}{unit}" if reference else "-"
        rat = f"{ratio:.2f}" if ratio is not None else "-"
        print(f"{name:<34} {value:10.2f}{unit:<6} ref {ref:<14} ratio {rat:<6} target {target:<10} "
              f"{'met' if met else 'missed'}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent-port", type=int, required=True)
    parser.add_argument("--agent-pid", type=int, required=True)
    parser.add_argument("--nginx-port", type=int, required=True)
    parser.add_argument("--token", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=int(os.environ.get("LUMETRA_BENCH_RUNS", "21")))
    parser.add_argument("--only", default=os.environ.get("LUMETRA_BENCH_ONLY", "abcdefghi"),
                        help="the figures to measure, e.g. 'bd'")
    a = parser.parse_args()
    if not wait_for_port(a.agent_port) or not wait_for_port(a.nginx_port):
        raise SystemExit("the agent or nginx did not start")
    report = Report()

    # (e) idle memory, before any request.
    time.sleep(2)
    if "e" in a.only:
        rss = rss_mb(a.agent_pid)
        report.line("idle RSS, lumetra --headless", rss, None, " MB", "< 30 MB", rss < 30)

    mappings = {"mappings": {"zpl": {"printerName": "ZPL_Raw"}, "pdf": {"printerName": "Label_4x6"},
                             "big": {"printerName": "Label_4x6"}, "rawpdf": {"printerName": "ZPL_Raw"}}}
    _, status, answer = exchange(a.agent_port, "POST", "/mappings", a.token, json.dumps(mappings).encode())
    if status != 200:
        raise SystemExit(f"POST /mappings failed: {status} {answer!r}")

    # (b) raw ZPL.
    if "b" in a.only:
        zpl = b"^XA^CF0,40^FO50,50^FDLumetra bench^FS^FO50,120^BCN,100,Y,N,N^FD1Z999AA10123456784^FS^XZ\n"
        ours, lp = print_versus_lp(a.agent_port, a.token, "zpl", "zpl", zpl, ["-d", "ZPL_Raw", "-o", "raw"],
                                   os.path.join(a.work, "label.zpl"), a.runs)
        report.line("ZPL /print to accepted vs lp -o raw", ours * 1000, lp * 1000, " ms", "<= 1.15", ours / lp <= 1.15)

    # (c) one-page 4 x 6 PDF.
    if "c" in a.only:
        one_page = pdf(1, 400, b"Lumetra bench")
        ours, lp = print_versus_lp(a.agent_port, a.token, "pdf", "pdf", one_page, ["-d", "Label_4x6"],
                                   os.path.join(a.work, "label.pdf"), a.runs)
        report.line("4x6 PDF /print to accepted vs lp", ours * 1000, lp * 1000, " ms", "<= 1.50", ours / lp <= 1.5)

    # (i) a one-page 4 x 6 PDF to a label printer on a raw queue, as ZPL,
    # until its bytes are at the printer; against CUPS's own ZPL driver.
    if "i" in a.only:
        ours, driver = pdf_to_raw_versus_driver(a.agent_port, a.token, a.work, pdf(1, 400, b"Lumetra bench"),
                                                a.runs)
        report.line("4x6 PDF as ZPL, at printer vs driver", ours * 1000, driver * 1000, " ms",
                    "<= 0.50", ours / driver <= 0.5)

    # (f) a batch of one-page 4 x 6 PDF labels from several connections.
    if "f" in a.only:
        ours, lp = batch_versus_lp(a.agent_port, a.token, a.work, pdf(1, 400, b"Lumetra batch"), 200, 6)
        report.line("200 4x6 PDFs over 6 conns vs lp x6", ours, lp, " s", "<= 1.50", ours / lp <= 1.5)

    # (d) the event loop while a 300-page PDF prints.
    if "d" in a.only:
        big = pdf(300, 400)
        worst, samples = worst_status_while_printing(a.agent_port, a.token, big, 3)
        report.line(f"worst /status during 300-page PDF ({samples} asked)", worst * 1000, None, " ms", "< 50 ms", worst < 0.05)

    # (h) "/status" asks the scheduler for a fresh listing, off the event
    # loop, shared by the askers of the moment; "/pair-init" asks nothing.
    if "h" in a.only:
        ours, theirs = [], []
        for _ in range(3):
            ours.append(wrk_rate(a.agent_port, a.token, 3, "/status"))
            theirs.append(wrk_rate(a.agent_port, a.token, 3, "/pair-init"))
        status_rate, pair_rate = statistics.median(ours), statistics.median(theirs)
        report.line("GET /status req/s vs /pair-init", status_rate, pair_rate, " /s", ">= 0.50",
                    status_rate / pair_rate >= 0.5)

    # (g) the agent's peak memory while the hostile set is refused; the
    # renderers, which do the drawing, on their own line.
    if "g" in a.only:
        agent_peak, renderers_peak = peak_memory_across_hostile(a.agent_port, a.token, a.agent_pid)
        report.line("peak RSS across hostile PDFs, agent", agent_peak, None, " MB", "< 60 MB", agent_peak < 60)
        print(f"{'  renderers, largest seen':<34} {renderers_peak:10.2f} MB", flush=True)

    # (a) one connection per request. Last: the flood leaves the loopback
    # full of TIME_WAIT sockets, which slows every later client's connect.
    if "a" in a.only:
        ours, theirs = [], []
        for _ in range(3):
            ours.append(wrk_rate(a.agent_port, a.token, 5))
            theirs.append(wrk_rate(a.nginx_port, a.token, 5))
        ours_rate, nginx_rate = statistics.median(ours), statistics.median(theirs)
        report.line("GET /mappings req/s vs nginx", ours_rate, nginx_rate, " /s", ">= 0.70", ours_rate / nginx_rate >= 0.7)

    sys.exit(1 if report.missed else 0)


if __name__ == "__main__":
    main()

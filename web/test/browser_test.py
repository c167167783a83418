#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The page in headless Chromium, driven over the DevTools protocol.

Serves the page's folder from 127.0.0.1 and checks, against the native
program's outputs:
- the corpus photos, picked (DOM.setFileInputFiles) and dropped
  (Input.dispatchDragEvent), each download equal to the native output;
- a refused file shows the program's ERROR: line, naming the user's file;
- the one-file page opened from file:// converts a photo exactly;
- the page and its workers request nothing but the page's own files;
- the 24 MP photo: the page's round (picking to the download link) against
  the native program's run, as a ratio, and Chromium's added memory;
- with --large, one tiled image above 2 GiB converts and equals native;
- with --screenshot, a picture of the page with a converted photo.

    browser_test.py SITE_DIR ONE_FILE_HTML NATIVE_VANTREL PHOTOS_DIR BIG_PHOTO REFUSED_BMP SCRATCH
                    [--large FILE] [--screenshot PNG]
"""

import argparse
import asyncio
import base64
import functools
import http.server
import itertools
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import websockets

POLICY = ("default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; connect-src 'self'; "
          "img-src blob:; style-src 'self'; base-uri 'none'; form-action 'none'")
problems = []


def check(ok, what):
    print(("ok: " if ok else "FAILED: ") + what, flush=True)
    if not ok:
        problems.append(what)


# --- the server: the page's folder, with the page's policy on every file -------


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm",
                      ".js": "text/javascript"}
    served = []

    def end_headers(self):
        self.send_header("Content-Security-Policy", POLICY)
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        Handler.served.append(self.path)


def serve(folder):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# --- a DevTools client over one WebSocket, sessions flattened -------------------


class Browser:
    def __init__(self, socket):
        self.socket = socket
        self.ids = itertools.count(1)
        self.pending = {}
        self.listeners = []
        self.reader = asyncio.ensure_future(self.read())

    async def read(self):
        async for text in self.socket:
            message = json.loads(text)
            if "id" in message and message["id"] in self.pending:
                self.pending.pop(message["id"]).set_result(message)
            else:
                for listener in list(self.listeners):
                    listener(message)

    async def send(self, method, params=None, session=None, timeout=120):
        number = next(self.ids)
        request = {"id": number, "method": method, "params": params or {}}
        if session:
            request["sessionId"] = session
        future = asyncio.get_running_loop().create_future()
        self.pending[number] = future
        await self.socket.send(json.dumps(request))
        reply = await asyncio.wait_for(future, timeout)
        if "error" in reply:
            raise RuntimeError(f"{method}: {reply['error']}")
        return reply.get("result", {})


def chromium_processes(root):
    """The pids below root (Chromium's own processes)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def resident_mib(root):
    """The proportional set size of Chromium's processes, in MiB (shared pages counted once)."""
    total = 0
    for pid in chromium_processes(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


class Page:
    """One tab, its workers attached too, with every request they make logged."""

    def __init__(self, browser, session):
        self.browser, self.session = browser, session
        self.requests = []
        browser.listeners.append(self.on_event)

    def on_event(self, message):
        method = message.get("method")
        if method == "Network.requestWillBeSent":
            self.requests.append(message["params"]["request"]["url"])
        elif method == "Target.attachedToTarget" and message.get("sessionId") == self.session:
            worker = message["params"]["sessionId"]
            asyncio.ensure_future(self.start_worker(worker))

    async def start_worker(self, worker):
        self.browser.listeners.append(lambda m: m.get("sessionId") == worker and self.on_event(m))
        await self.browser.send("Network.enable", session=worker)
        await self.browser.send("Runtime.runIfWaitingForDebugger", session=worker)

    @classmethod
    async def open(cls, browser, downloads):
        target = (await browser.send("Target.createTarget", {"url": "about:blank"}))["targetId"]
        session = (await browser.send("Target.attachToTarget", {"targetId": target, "flatten": True}))["sessionId"]
        page = cls(browser, session)
        page.target = target
        await page.send("Network.enable")
        await page.send("Page.enable")
        await page.send("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": True, "flatten": True})
        await browser.send("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads,
                                                           "eventsEnabled": True})
        return page

    async def send(self, method, params=None, timeout=120):
        return await self.browser.send(method, params, self.session, timeout)

    async def evaluate(self, expression):
        reply = await self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                     "awaitPromise": True})
        if "exceptionDetails" in reply:
            raise RuntimeError(f"{expression}: {reply['exceptionDetails']}")
        return reply["result"].get("value")

    async def go(self, url):
        loaded = asyncio.get_running_loop().create_future()
        listener = lambda m: m.get("method") == "Page.loadEventFired" and m.get("sessionId") == self.session \
            and not loaded.done() and loaded.set_result(True)
        self.browser.listeners.append(listener)
        await self.send("Page.navigate", {"url": url})
        await asyncio.wait_for(loaded, 60)
        self.browser.listeners.remove(listener)

    async def pick(self, paths):
        document = await self.send("DOM.getDocument")
        node = (await self.send("DOM.querySelector", {"nodeId": document["root"]["nodeId"], "selector": "#pick"}))
        await self.send("DOM.setFileInputFiles", {"files": paths, "nodeId": node["nodeId"]})

    async def drop(self, paths):
        data = {"items": [], "files": paths, "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            await self.send("Input.dispatchDragEvent", {"type": kind, "x": 200, "y": 200, "data": data})

    async def rows_settled(self, count, timeout=600):
        """The rows once count of them are done or failed: name, state, times, text."""
        deadline = time.monotonic() + timeout
        while True:
            rows = await self.evaluate("""Array.from(document.querySelectorAll('#results > li')).map(r => ({
                name: r.dataset.name, state: r.dataset.state, ms: Number(r.dataset.ms),
                runMs: Number(r.dataset.runMs), readMs: Number(r.dataset.readMs), text: r.innerText,
                download: (r.querySelector('a.download') || {}).download || null}))""")
            if len([r for r in rows if r["state"] in ("done", "failed")]) >= count:
                return rows
            if time.monotonic() > deadline:
                raise RuntimeError(f"the rows did not settle: {rows}")
            await asyncio.sleep(0.05)

    async def click(self, element):
        """A mouse click at the middle of the element that the expression gives."""
        x, y = await self.evaluate(f"""(() => {{ const e = {element}; e.scrollIntoView({{block: 'center'}});
            const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; }})()""")
        for kind in ("mousePressed", "mouseReleased"):
            await self.send("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left",
                                                         "clickCount": 1})

    async def one_download(self, downloads, timeout=120):
        """The file that arrives in the empty downloads folder, once complete."""
        deadline = time.monotonic() + timeout
        while True:
            names = os.listdir(downloads)
            if names and not any(n.endswith(".crdownload") for n in names):
                return os.path.join(downloads, names[0])
            if time.monotonic() > deadline:
                raise RuntimeError(f"no download arrived: {names}")
            await asyncio.sleep(0.05)

    async def download_all(self, downloads, names):
        """Clicks each row's link for names and waits for the files."""
        for name in names:
            await self.evaluate(f"""(() => {{ const a = Array.from(document.querySelectorAll('a.download'))
                .find(a => a.download === {json.dumps(name)}); a.click(); return true; }})()""")
        deadline = time.monotonic() + 600
        while not all(os.path.exists(os.path.join(downloads, n)) for n in names):
            if time.monotonic() > deadline:
                raise RuntimeError(f"downloads missing: {names}")
            await asyncio.sleep(0.05)
        # A download is complete once Chromium has renamed it from its .crdownload.
        while any(f.endswith(".crdownload") for f in os.listdir(downloads)):
            await asyncio.sleep(0.05)

    async def clear(self):
        await self.evaluate("document.getElementById('results').replaceChildren(); true")


def native_output(native, source, scratch, name):
    """The native program's output and messages for source under name, in a folder of its own."""
    folder = tempfile.mkdtemp(dir=scratch)
    os.symlink(os.path.abspath(source), os.path.join(folder, name))
    out = name[:-4] + "-8bit.bmp" if name.lower().endswith(".bmp") else name + "-8bit.bmp"
    started = time.perf_counter()
    done = subprocess.run([native, "--", name, out], cwd=folder, capture_output=True)
    seconds = time.perf_counter() - started
    return os.path.join(folder, out), done, seconds


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


async def run(options):
    scratch = os.path.abspath(options.scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    downloads = os.path.join(scratch, "downloads")
    os.makedirs(downloads)
    server = serve(options.site)
    origin = f"http://127.0.0.1:{server.server_address[1]}"
    profile = tempfile.mkdtemp(dir=scratch)
    command = ["chromium", "--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync", *os.environ.get("VANTREL_CHROMIUM_FLAGS", "").split(),
               f"--user-data-dir={profile}", "--remote-debugging-port=0", "about:blank"]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    chromium = subprocess.Popen(command, stderr=subprocess.PIPE, text=True)
    try:
        address = None
        for line in chromium.stderr:
            if line.startswith("DevTools listening on "):
                address = line.split(" ", 3)[3].strip()
                break
        threading.Thread(target=lambda: [None for _ in chromium.stderr], daemon=True).start()
        async with websockets.connect(address, max_size=None) as socket:
            browser = Browser(socket)
            await test_page(browser, options, origin, scratch, downloads, chromium.pid)
    finally:
        chromium.terminate()
        try:
            chromium.wait(10)
        except subprocess.TimeoutExpired:
            chromium.kill()
        server.shutdown()
    served = sorted(set(Handler.served))
    print("served: " + " ".join(served))


def fresh(downloads):
    for name in os.listdir(downloads):
        os.remove(os.path.join(downloads, name))


async def test_page(browser, options, origin, scratch, downloads, chromium_pid):
    native = os.path.abspath(options.native)
    photos = sorted(os.path.join(options.photos, f) for f in os.listdir(options.photos) if f.endswith(".bmp"))
    page = await Page.open(browser, downloads)
    await page.go(origin + "/index.html")
    variant = await page.evaluate("document.documentElement.dataset.variant")
    print(f"the page loaded the {variant} build")

    # What a screen reader finds: the labelled control and the live region.
    label = await page.evaluate("document.getElementById('pick').labels[0].textContent")
    live = await page.evaluate("document.getElementById('announce').getAttribute('aria-live')")
    check(label == "Choose 24-bit BMP files" and live == "polite", "the file control is labelled, results are announced")

    # Picked, then dropped: half the photos each way, all converted at once.
    half = len(photos) // 2
    for how, group in (("picked", photos[:half]), ("dropped", photos[half:])):
        fresh(downloads)
        await page.clear()
        await (page.pick(group) if how == "picked" else page.drop(group))
        rows = await page.rows_settled(len(group))
        names = [r["download"] for r in rows]
        check(all(r["state"] == "done" for r in rows) and len(rows) == len(group),
              f"{len(group)} photos {how}: every row converted")
        await page.download_all(downloads, [n for n in names if n])
        for photo, row in zip(group, rows):
            expected, done, _ = native_output(native, photo, scratch, os.path.basename(photo))
            got = os.path.join(downloads, row["download"] or "missing")
            stats = [l for l in done.stdout.decode().splitlines() if " = " in l]
            check(same_file(expected, got) and all(s in row["text"] for s in stats),
                  f"{how} {os.path.basename(photo)}: the download equals the native output, the statistics shown")

    # Two files of one name, from two folders, at once: each converts from
    # its own mount.
    fresh(downloads)
    await page.go(origin + "/index.html")  # Chromium asks before more downloads from one page
    twins = []
    for folder, photo in (("a", photos[0]), ("b", photos[1])):
        os.makedirs(os.path.join(scratch, folder))
        twins.append(os.path.join(scratch, folder, "same.bmp"))
        shutil.copy(photo, twins[-1])
    for twin in twins:  # one at a time: a file chooser's list holds one file of each name
        await page.pick([twin])
    rows = await page.rows_settled(2, timeout=120)
    alike = []
    for index, twin in enumerate(twins):
        # A click of the mouse, as a user gives it: Chromium asks before a
        # page's further downloads that no gesture started.
        await page.click(f"document.querySelectorAll('a.download')[{index}]")
        got = await page.one_download(downloads)  # Chromium may name it "same-8bit (1).bmp"
        expected, _, _ = native_output(native, twin, scratch, "same.bmp")
        alike.append(os.path.basename(got).startswith("same-8bit") and same_file(expected, got))
        fresh(downloads)
    check(all(r["state"] == "done" for r in rows) and all(alike), "two files named same.bmp: each equals its own native output")

    if options.screenshot:
        await page.clear()
        shown = next((p for p in photos if os.path.basename(p).startswith("landscape")), photos[0])
        await page.pick([shown])
        await page.rows_settled(1)
        await page.send("Emulation.setDeviceMetricsOverride", {"width": 1000, "height": 620, "deviceScaleFactor": 1,
                                                               "mobile": False})
        shot = await page.send("Page.captureScreenshot", {"format": "png"})
        with open(options.screenshot, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        await page.send("Emulation.clearDeviceMetricsOverride")
        print(f"screenshot: {options.screenshot}")

    # Refused: the program's ERROR: line, naming the user's file.
    await page.clear()
    await page.pick([options.refused])
    rows = await page.rows_settled(1)
    _, done, _ = native_output(native, options.refused, scratch, os.path.basename(options.refused))
    error = done.stderr.decode().strip().splitlines()[-1]
    check(done.returncode == 2 and rows[0]["state"] == "failed" and error in rows[0]["text"]
          and os.path.basename(options.refused) in error, f"a refused file shows the program's line: {error}")

    # One conversion at a time where the machine has one core: the second
    # file waits; its File is gone from the disk by its turn, and its row
    # says that the conversion stopped, rather than hanging.
    await page.send("Emulation.setHardwareConcurrencyOverride", {"hardwareConcurrency": 1})
    await page.go(origin + "/index.html")
    victim = os.path.join(scratch, "removed.bmp")
    shutil.copy(photos[0], victim)
    await page.pick([options.big, victim])
    os.remove(victim)
    states = await page.evaluate("Array.from(document.querySelectorAll('#results > li')).map(r => r.dataset.state)")
    rows = await page.rows_settled(2)
    check(states == ["running", "waiting"], f"one core: the second file waits for the first ({states})")
    check(rows[0]["state"] == "done" and rows[1]["state"] == "failed" and "stopped" in rows[1]["text"],
          "a File that cannot be read any more: its row says: " + rows[1]["text"].splitlines()[-1])
    await page.send("Emulation.setHardwareConcurrencyOverride", {"hardwareConcurrency": os.cpu_count() or 1})
    await page.go(origin + "/index.html")

    # The 24 MP photo: rounds side by side with native runs, medians.
    native_seconds, page_ms, run_ms, read_ms, added = [], [], [], [], []
    for _ in range(5):
        expected, done, seconds = native_output(native, options.big, scratch, "photo-24mp.bmp")
        native_seconds.append(seconds)
        fresh(downloads)
        await page.clear()
        await asyncio.sleep(0.3)
        before = resident_mib(chromium_pid)
        peak = before
        await page.pick([options.big])
        while True:
            peak = max(peak, resident_mib(chromium_pid))
            rows = await page.evaluate("Array.from(document.querySelectorAll('#results > li')).map(r => r.dataset.state)")
            if rows and rows[0] in ("done", "failed"):
                break
            await asyncio.sleep(0.02)
        rows = await page.rows_settled(1)
        page_ms.append(rows[0]["ms"])
        run_ms.append(rows[0]["runMs"])
        read_ms.append(rows[0]["readMs"])
        added.append(peak - before)
        await page.download_all(downloads, [rows[0]["download"]])
        check(same_file(expected, os.path.join(downloads, rows[0]["download"])), "24 MP photo: equal to native")
    for i, (a, b, c, d) in enumerate(zip(native_seconds, page_ms, run_ms, read_ms)):
        print(f"24 MP photo, round {i + 1}: native {a * 1000:.0f} ms, page {b:.0f} ms ({b / (a * 1000):.2f} times), "
              f"worker {c:.0f} ms, reading {d:.0f} ms")
    n, p, r = statistics.median(native_seconds) * 1000, statistics.median(page_ms), statistics.median(run_ms)
    print(f"24 MP photo, the fastest of each: native {min(native_seconds) * 1000:.0f} ms, page {min(page_ms):.0f} ms "
          f"({min(page_ms) / (min(native_seconds) * 1000):.2f} times)")
    print(f"24 MP photo: native {n:.0f} ms, page round {p:.0f} ms ({p / n:.2f} times native), "
          f"the program in the worker {r:.0f} ms ({r / n:.2f} times; reading the File {statistics.median(read_ms):.0f} ms of it); Chromium added {statistics.median(added):.0f} MiB")

    if options.large:
        fresh(downloads)
        await page.clear()
        expected, done, seconds = native_output(native, options.large, scratch, "tiled.bmp")
        await page.pick([options.large])
        shown = set()  # the progress values seen while it converts
        while True:
            state = await page.evaluate("""(() => { const r = document.querySelector('#results > li');
                const p = r.querySelector('progress'); return [r.dataset.state, p ? p.value : null]; })()""")
            if state[0] in ("done", "failed"):
                break
            if state[1] is not None:
                shown.add(round(state[1], 2))
            await asyncio.sleep(0.1)
        rows = await page.rows_settled(1, timeout=900)
        check(len([v for v in shown if 0 < v < 1]) >= 3, f"the large file's progress moved ({len(shown)} values shown)")
        if rows[0]["state"] == "done":
            await page.download_all(downloads, [rows[0]["download"]])
        ok = rows[0]["state"] == "done" and same_file(expected, os.path.join(downloads, rows[0]["download"]))
        size = os.path.getsize(options.large)
        check(ok, f"a tiled image of {size:,} bytes: equal to native (native {seconds:.1f} s, page {rows[0]['ms'] / 1000:.1f} s)")
        os.remove(expected)
        fresh(downloads)

    own = {origin + "/" + f for f in ("index.html", "page.js", "page.css", "worker.js", f"vantrel-{variant}.js",
                                      f"vantrel-{variant}.wasm")}
    others = sorted({u for u in page.requests if u not in own and not u.startswith("blob:")})
    check(not others, f"the served page requested only its own files ({len(page.requests)} requests)"
          + (f"; others: {others}" if others else ""))

    # The one-file page, opened from disk.
    fresh(downloads)
    one = await Page.open(browser, downloads)
    url = "file://" + os.path.abspath(options.one_file)
    await one.go(url)
    await one.pick([photos[-1]])
    rows = await one.rows_settled(1)
    if rows[0]["state"] == "done":
        await one.download_all(downloads, [rows[0]["download"]])
    expected, _, _ = native_output(native, photos[-1], scratch, os.path.basename(photos[-1]))
    check(rows[0]["state"] == "done" and same_file(expected, os.path.join(downloads, rows[0]["download"])),
          f"the one-file page from file:// converts {os.path.basename(photos[-1])} exactly")
    others = sorted({u for u in one.requests if u != url and not u.startswith("blob:")})
    check(not others, "the one-file page requested only itself" + (f"; others: {others}" if others else ""))


def main():
    # Ended from outside (a time limit), it still ends Chromium and the server.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser(usage=__doc__)
    for name in ("site", "one_file", "native", "photos", "big", "refused", "scratch"):
        parser.add_argument(name)
    parser.add_argument("--large")
    parser.add_argument("--screenshot")
    options = parser.parse_args()
    for name in ("site", "one_file", "native", "photos", "big", "refused", "large", "screenshot"):
        if getattr(options, name):
            setattr(options, name, os.path.abspath(getattr(options, name)))
    asyncio.run(run(options))
    if problems:
        print(f"{len(problems)} checks failed")
        return 1
    print("every browser check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

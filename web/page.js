// SPDX-License-Identifier: MIT
// The page: each file picked or dropped gets a row and a worker of its own
// (worker.js), at most as many at once as the machine has cores; the rest
// wait. Nothing is sent anywhere: the worker reads the File where it lies
// and hands back the 8-bit BMP as a Blob, which the row shows and offers
// for download.
"use strict";

(() => {
  // The one-file form (vantrel.html) defines VANTREL_INLINE before this
  // script: the worker's and the modules' sources and the modules' bytes.
  const inline = typeof VANTREL_INLINE === "undefined" ? null : VANTREL_INLINE;

  // A module holding SIMD128 is refused as a whole where the browser lacks
  // it: a function returning i8x16.splat(0) tells which build to load.
  const simdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 8, 1, 6, 0,
                                    65, 0, 253, 15, 11]);
  const variant = WebAssembly.validate(simdProbe) ? "simd" : "plain";
  document.documentElement.dataset.variant = variant;

  const kLargestShown = 256 << 20;
  const limit = Math.max(1, navigator.hardwareConcurrency || 1);
  const waiting = [];
  let running = 0;
  const announce = document.getElementById("announce");
  const results = document.getElementById("results");
  const drop = document.getElementById("drop");
  const pick = document.getElementById("pick");
  let workerUrl = null;

  function say(text) {
    announce.textContent = text;
  }

  function element(tag, attributes = {}, text = null) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
    if (text !== null) e.textContent = text;
    return e;
  }

  function newWorker() {
    if (!inline) return new Worker("worker.js");
    if (workerUrl === null) {
      const source = inline.modules[variant] + "\n" + inline.worker;
      workerUrl = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
    }
    return new Worker(workerUrl);
  }

  // The module is compiled once, as the page loads, and handed to every
  // worker: they share its code, and the optimized code of its hot
  // functions too, once one conversion has made it.
  function compile() {
    if (!inline) return fetch(`vantrel-${variant}.wasm`).then((r) => r.arrayBuffer()).then(WebAssembly.compile);
    const text = atob(inline.wasm[variant]);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return WebAssembly.compile(bytes);
  }
  const compiled = compile();
  compiled.catch(() => {});  // said in each file's row
  window.addEventListener("load", () => {
    if (spare === null) spare = prepareWorker();
  });

  function addRow(file, started) {
    const row = element("li", { "data-state": "waiting", "data-name": file.name });
    const picture = element("div", { class: "picture" });
    const about = element("div", { class: "about" });
    about.append(element("h2", {}, file.name));
    about.append(element("p", { class: "size" }, `${file.size.toLocaleString("en")} bytes, waiting`));
    const progress = element("progress", { max: "1", value: "0", "aria-label": `Converting ${file.name}` });
    about.append(progress);
    row.append(picture, about);
    results.append(row);
    return { file, row, picture, about, progress, started };
  }

  function finish(job) {
    running -= 1;
    job.row.dataset.ms = String(Math.round(performance.now() - job.started));
    startWaiting();
  }

  function showFailure(job, text) {
    job.progress.remove();
    job.about.append(element("p", { class: "error" }, text));
    job.row.dataset.state = "failed";
    say(`${job.file.name}: ${text}`);
  }

  function showDone(job, message) {
    job.progress.remove();
    job.row.dataset.runMs = String(Math.round(message.runMs));
    job.row.dataset.readMs = String(Math.round(message.readMs));
    if (message.status !== 0) {
      // The program's own ERROR: line, naming the user's file.
      const error = message.stderr.find((line) => line.startsWith("ERROR:")) || `the program ended with ${message.status}`;
      showFailure(job, error);
      return;
    }
    const url = URL.createObjectURL(message.result);
    const stats = message.stdout.filter((line) => /^(Number|Maximum|Average) .* = /.test(line));
    // A picture too large for the browser to decode is not shown; the
    // download still is.
    if (message.result.size <= kLargestShown) {
      job.picture.append(element("img", { src: url, alt: `${job.file.name} with at most 236 colors` }));
    } else {
      job.picture.append(element("p", {}, "too large to show here"));
    }
    job.about.querySelector(".size").textContent =
      `${job.file.size.toLocaleString("en")} bytes in, ${message.result.size.toLocaleString("en")} bytes out`;
    job.about.append(element("pre", { class: "stats" }, stats.join("\n")));
    const link = element("a", { href: url, download: message.output, class: "download" }, `Download ${message.output}`);
    job.about.append(link);
    job.row.dataset.state = "done";
    say(`${job.file.name} converted: ${stats.join(", ")}`);
  }

  // A worker with the module instantiated, started before it is needed: a
  // file picked does not wait for a worker to start. One is kept ready.
  function prepareWorker() {
    const worker = newWorker();
    worker.failure = null;
    worker.onerror = (event) => {
      event.preventDefault();
      worker.failure = event.message || "the worker failed";
    };
    compiled.then((module) => worker.postMessage({ kind: "prepare", variant, module }), () => {});
    return worker;
  }
  let spare = null;
  function readyWorker() {
    const worker = spare || prepareWorker();
    spare = null;
    try {
      spare = prepareWorker();
    } catch (e) {
      spare = null;  // the next file starts its own, and says so if it cannot
    }
    return worker;
  }

  function start(job) {
    running += 1;
    job.row.dataset.state = "running";
    job.about.querySelector(".size").textContent = `${job.file.size.toLocaleString("en")} bytes, converting`;
    let worker;
    try {
      worker = readyWorker();
    } catch (e) {
      showFailure(job, `could not start a worker: ${e.message || e}`);
      finish(job);
      return;
    }
    const end = () => {
      worker.terminate();
      finish(job);
    };
    if (worker.failure !== null) {
      showFailure(job, `the conversion stopped: ${worker.failure}`);
      end();
      return;
    }
    worker.onmessage = (event) => {
      const message = event.data;
      if (message.kind === "progress") {
        job.progress.value = message.done;
      } else if (message.kind === "done") {
        showDone(job, message);
        end();
      } else if (message.kind === "failed") {
        showFailure(job, `the conversion stopped: ${message.reason}`);
        end();
      }
    };
    worker.onerror = (event) => {
      event.preventDefault();
      showFailure(job, `the conversion stopped: ${event.message || "the worker failed (out of memory?)"}`);
      end();
    };
    worker.onmessageerror = () => {
      showFailure(job, "the conversion stopped: its result could not be received");
      end();
    };
    compiled.then(
      () => worker.postMessage({ kind: "convert", file: job.file }),
      (e) => {
        showFailure(job, `the program could not be loaded: ${e.message || e}`);
        end();
      });
  }

  function startWaiting() {
    while (running < limit && waiting.length > 0) start(waiting.shift());
  }

  function take(files) {
    const started = performance.now();
    const list = Array.from(files);
    if (list.length === 0) return;
    say(`${list.length} file${list.length === 1 ? "" : "s"} to convert`);
    for (const file of list) waiting.push(addRow(file, started));
    startWaiting();
  }

  pick.addEventListener("change", () => {
    take(pick.files);
    pick.value = "";
  });
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    drop.classList.add("over");
  });
  document.addEventListener("dragleave", () => drop.classList.remove("over"));
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    drop.classList.remove("over");
    if (event.dataTransfer) take(event.dataTransfer.files);
  });
})();

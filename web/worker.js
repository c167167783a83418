// SPDX-License-Identifier: MIT
// One conversion: the page sends the compiled module to use, then a File; the
// worker runs the unchanged program on it, as `vantrel -- NAME NAME-8bit.bmp`
// in a folder of its own, and sends back the program's exit status, its
// console text and the output file. The File is mounted through WORKERFS
// under its own name and read where it lies, through a read-ahead window,
// so that memory follows the output, not the input, and inputs past what an
// ArrayBuffer holds convert too. The page starts one worker per file and
// ends it afterwards: the program's state is never reused.
"use strict";

const kWindowBytes = 8 << 20;  // one FileReaderSync call per 8 MiB, not per 16 KiB stream buffer
// The program reads the input twice, the octree's pass and the mapping's:
// the first windows are kept for the second pass, up to this much, so that
// a photo's second pass reads little from disk while memory stays bounded
// for inputs of any size.
const kKeptBytes = 64 << 20;

// WORKERFS reads each request with FileReaderSync; here each read is served
// from a window of the file, refilled where a read leaves it.
function addReadAhead(WORKERFS, onRead, onServed) {
  const reader = new FileReaderSync();
  let file = null;
  let kept = [];
  let keptBytes = 0;
  let window = { start: 0, bytes: new Uint8Array(0) };
  const holds = (w, position, end) => position >= w.start && end <= w.start + w.bytes.length;
  WORKERFS.stream_ops.read = (stream, buffer, offset, length, position) => {
    const blob = stream.node.contents;
    if (position >= blob.size) return 0;
    const end = Math.min(blob.size, position + length);
    if (blob !== file) {
      file = blob;
      kept = [];
      keptBytes = 0;
      window = { start: 0, bytes: new Uint8Array(0) };
    }
    if (!holds(window, position, end)) {
      window = kept.find((w) => holds(w, position, end));
      if (window === undefined) {
        const windowEnd = Math.min(blob.size, position + Math.max(kWindowBytes, length));
        const before = performance.now();
        window = { start: position, bytes: new Uint8Array(reader.readAsArrayBuffer(blob.slice(position, windowEnd))) };
        onRead(window.bytes.length, performance.now() - before);
        if (keptBytes + window.bytes.length <= kKeptBytes) {
          kept.push(window);
          keptBytes += window.bytes.length;
        }
      }
    }
    buffer.set(window.bytes.subarray(position - window.start, end - window.start), offset);
    onServed(end - position);
    return end - position;
  };
}

// The output's name: the input's stem with -8bit.bmp.
function outputName(name) {
  const stem = name.replace(/\.bmp$/i, "");
  return stem + "-8bit.bmp";
}

// The module instantiated ahead of the file, so that a worker started
// before the user picks one is ready when the file comes.
let prepared = null;
const stdout = [];
const stderr = [];

async function prepare(variant, compiled) {
  if (typeof createVantrel === "undefined") importScripts(`vantrel-${variant}.js`);
  return new Promise((resolve, reject) => {
    createVantrel({
      noInitialRun: true,
      print: (line) => stdout.push(line),
      printErr: (line) => stderr.push(line),
      // The page's compiled module, instantiated here; where that fails (no
      // memory for it), the conversion says so.
      instantiateWasm: (imports, receive) => {
        WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled), reject);
        return {};
      },
    }).then(resolve, reject);
  });
}

self.onmessage = (event) => {
  if (event.data.kind === "prepare") {
    prepared = prepare(event.data.variant, event.data.module);
    prepared.catch(() => {});  // reported when the file comes
  } else if (event.data.kind === "convert") {
    convert(event.data.file);
  }
};

async function convert(file) {
  try {
    const module = await prepared;
    const { FS, MEMFS, WORKERFS } = module;

    // The output grows in memory a piece at a time; room for about a third of
    // the input (one byte a pixel instead of three) is made at its first
    // write, so that it is not copied again and again as it grows.
    const grow = MEMFS.expandFileStorage;
    const expected = Math.ceil(file.size / 3) + 4096;
    MEMFS.expandFileStorage = (node, capacity) => grow(node, Math.max(capacity, expected));

    // The progress counts both passes over the input.
    let servedBytes = 0;
    let readMs = 0;
    let lastPost = 0;
    addReadAhead(WORKERFS, (_, ms) => {
      readMs += ms;
    }, (length) => {
      servedBytes += length;
      const now = performance.now();
      if (now - lastPost > 100) {
        lastPost = now;
        self.postMessage({ kind: "progress", done: Math.min(1, servedBytes / (2 * file.size)) });
      }
    });

    // The File under its own name in a mount of its own; the program runs in
    // a writable folder where that name is a link to it, so that its
    // messages name the user's file and the output's download name.
    FS.mkdir("/input");
    FS.mount(WORKERFS, { files: [file] }, "/input");
    FS.mkdir("/work");
    FS.symlink("/input/" + file.name, "/work/" + file.name);
    FS.chdir("/work");
    const output = outputName(file.name);

    const started = performance.now();
    const status = module.callMain(["--", file.name, output]);
    const runMs = performance.now() - started;

    let result = null;
    if (status === 0) {
      const node = FS.lookupPath("/work/" + output).node;
      result = new Blob([node.contents.subarray(0, node.usedBytes)], { type: "image/bmp" });
      FS.unlink("/work/" + output);
    }
    self.postMessage({ kind: "done", status, stdout, stderr, result, output, runMs, readMs });
  } catch (e) {
    // The module could not start or stopped (memory it could not grow, a
    // read the browser refused): said, not hung.
    const reason = e && e.message ? e.message : String(e);
    self.postMessage({ kind: "failed", reason, stdout, stderr });
  }
}

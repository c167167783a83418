// SPDX-License-Identifier: MIT
// Runs the WebAssembly build of vantrel under node as if it were the program
// started in the current folder:
//   node --no-experimental-fetch web/test/run_node.mjs MODULE.js [ARGUMENTS...]
// The folder's files and subfolders are copied into the module's in-memory
// file system under the same absolute name, the program runs there with this
// process's standard input, and what it leaves is copied back (new and
// changed files written, removed ones removed), so that a comparison with
// the native program sees the same names, bytes and files. Standard output
// and error are passed on byte for byte; the exit status is the program's.
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";

const [modulePath, ...args] = process.argv.slice(2);
const createVantrel = createRequire(import.meta.url)(path.resolve(modulePath));
const folder = process.cwd();

// The tree below the folder: links are followed for files (an input may be
// one) and left out for folders.
function readTree(root) {
  const entries = [];
  const walk = (relative) => {
    for (const name of fs.readdirSync(path.join(root, relative)).sort()) {
      const inside = path.join(relative, name);
      const info = fs.statSync(path.join(root, inside), { throwIfNoEntry: false });
      if (info === undefined) continue;
      if (info.isDirectory()) {
        entries.push({ inside, folder: true, mode: info.mode });
        if (!fs.lstatSync(path.join(root, inside)).isSymbolicLink()) walk(inside);
      } else if (info.isFile()) {
        entries.push({ inside, folder: false, mode: info.mode, data: fs.readFileSync(path.join(root, inside)) });
      }
    }
  };
  walk("");
  return entries;
}

const stdinBytes = fs.readFileSync(0);
let stdinAt = 0;
const out = [], err = [];
const collect = (into) => (byte) => { if (byte !== null) into.push(byte & 255); };

const before = readTree(folder);
const module = await createVantrel({
  noInitialRun: true,
  preRun: [(m) => m.FS.init(() => (stdinAt < stdinBytes.length ? stdinBytes[stdinAt++] : null),
                            collect(out), collect(err))],
});
const FS = module.FS;
FS.mkdirTree(folder);
for (const e of before) {
  const at = path.join(folder, e.inside);
  if (e.folder) FS.mkdir(at);
  else FS.writeFile(at, e.data);
  FS.chmod(at, e.mode & 0o7777);
}
FS.chdir(folder);

let status;
try {
  status = module.callMain(args);
} catch (e) {
  if (e && e.name === "ExitStatus") status = e.status;
  else throw e;
}

// Back to the real folder: what the program made, changed or removed.
const walkMemory = (relative, into) => {
  for (const name of FS.readdir(path.join(folder, relative)).filter((n) => n !== "." && n !== "..").sort()) {
    const inside = path.join(relative, name);
    const st = FS.lstat(path.join(folder, inside));
    into.set(inside, st);
    if (FS.isDir(st.mode)) walkMemory(inside, into);
  }
  return into;
};
const after = walkMemory("", new Map());
const old = new Map(before.map((e) => [e.inside, e]));
for (const [inside, st] of after) {
  const at = path.join(folder, inside);
  if (FS.isDir(st.mode)) {
    if (!old.has(inside)) fs.mkdirSync(at);
    continue;
  }
  const data = FS.readFile(at);
  const was = old.get(inside);
  if (was === undefined || was.folder || !Buffer.from(data).equals(was.data)) {
    fs.rmSync(at, { force: true });
    fs.writeFileSync(at, data, { mode: st.mode & 0o7777 });
  }
  if (was === undefined || (st.mode & 0o7777) !== (was.mode & 0o7777)) fs.chmodSync(at, st.mode & 0o7777);
}
for (const e of [...before].reverse())
  if (!after.has(e.inside)) fs.rmSync(path.join(folder, e.inside), { recursive: true, force: true });

fs.writeSync(1, Buffer.from(out));
fs.writeSync(2, Buffer.from(err));
process.exitCode = status;

// Runs one DOS program under DOSBox-X with the long-file-name services, as
// the DOS suite's harness runs one under DOSBox: the scratch folder is drive
// C:, the programs' folder drive D:. DOSBox-X runs headless in Node, built to
// WebAssembly (the npm package "emulators"), with its files in memory: the
// scratch folder is copied in before the run and copied back after it, every
// file written, changed, renamed or removed. Writes what the program printed
// to OUT.TXT in the side folder, its exit status to STATUS.TXT, and an empty
// ERR.TXT, as RUNDOS.COM does under DOSBox.
//
// With ICONTOOLS_DOS_CMDLINE=1 in the environment, the command line is also
// put in the CMDLINE variable, as DOS systems that take lines longer than the
// command tail's 126 characters put it; DOSBox-X's shell does not.
//
// With ICONTOOLS_DOS_GUARD=1, MEMGUARD.COM (beside the programs) fills the
// memory past the program's segment before it runs and counts what changed
// there after, into GUARD.TXT in the side folder: a number of bytes, or
// "moved" where the program was not loaded where MEMGUARD was.
//
// With ICONTOOLS_DOS_HIDE=NAME, DOSATTR.COM (beside the programs) gives the
// file NAME (in the working directory) the hidden and system attributes and
// clears its archive attribute before the program runs, and tells its
// attributes after the run, which go to ATTRIB.TXT in the side folder as
// letters ("-HSA").
//
// Usage: node run.js EMULATORS_DIST BIN SCRATCH SIDE SUBDIR PROGRAM [ARGS...]
//   EMULATORS_DIST  the package's dist folder
//   BIN             the folder of SPLAYR.COM and GATHR.COM
//   SUBDIR          the working directory below C:\ ("" for the root)
//   PROGRAM         SPLAYR.COM or GATHR.COM
//
// What this build of DOSBox-X does not survive, and how it is kept away: a
// redirection of the program's output (it crashes at the program's exit), so
// the output is taken from the emulator's console; startbanner=false (it
// crashes at boot), so the banner is cut off by markers; the shell's `exit`
// (it ends Node without a word), so the results are read at the end marker
// and Node is ended here. The shell does not expand %ERRORLEVEL%: a ladder of
// `if errorlevel` recovers the status.
"use strict";

const fs = require("fs");
const path = require("path");

const [dist, bin, scratch, side, subdir, program, ...args] = process.argv.slice(2);

// A file's contents as the emulator takes them: an array of its own (a
// Buffer may share a larger one, which the emulator would copy whole).
function contentsOf(file) {
  return new Uint8Array(fs.readFileSync(file));
}

// Every file and folder below folder, as paths relative to it with '/'
// (each folder before what it holds), and the folders that hold nothing.
function walk(folder, relative = "", found = { files: [], folders: [], emptyFolders: [] }) {
  const entries = fs.readdirSync(path.join(folder, relative), { withFileTypes: true });
  if (entries.length === 0) {
    found.emptyFolders.push(relative);
  }
  for (const entry of entries) {
    const name = relative === "" ? entry.name : `${relative}/${entry.name}`;
    if (entry.isDirectory()) {
      found.folders.push(name);
      walk(folder, name, found);
    } else if (entry.isFile()) {
      found.files.push(name);
    }
  }
  return found;
}

const dosPath = (relative) => relative.split("/").join("\\");
// A folder cannot be put into the emulator empty: it gets this file, which
// the batch file removes before the program runs.
const KEEP = "ICONTOOL.KEP";

// The batch file that runs the program between markers and tells its status.
function batchFile(emptyFolders) {
  const lines = ["@echo off"];
  for (const folder of emptyFolders) {
    lines.push(`del "c:\\${folder === "" ? "" : `${dosPath(folder)}\\`}${KEEP}"`);
  }
  lines.push("c:");
  // A folder at a time: a long path may not fit one command line.
  lines.push("cd \\");
  for (const part of subdir ? subdir.split("/") : []) {
    lines.push(`cd "${part}"`);
  }
  const hide = process.env.ICONTOOLS_DOS_HIDE || "";
  if (hide) {
    lines.push(`d:\\DOSATTR.COM +HS ${hide}`);
  }
  lines.push("echo ==BEGIN==");
  const command = [`d:\\${program}`, ...args].join(" ");
  if (process.env.ICONTOOLS_DOS_CMDLINE === "1") {
    lines.push(`set CMDLINE=${command}`);
  }
  const guard = process.env.ICONTOOLS_DOS_GUARD === "1";
  if (guard) {
    lines.push("d:\\MEMGUARD.COM F");
  }
  lines.push(command);
  for (const level of [255, 3, 2, 1]) {
    lines.push(`if errorlevel ${level} goto s${level}`);
  }
  lines.push("echo ==STATUS 0==", "goto end");
  for (const level of [255, 3, 2, 1]) {
    lines.push(`:s${level}`, `echo ==STATUS ${level}==`, "goto end");
  }
  lines.push(":end");
  if (guard) {
    lines.push("d:\\MEMGUARD.COM C");
  }
  if (hide) {
    lines.push(`d:\\DOSATTR.COM ${hide}`);
  }
  lines.push("echo ==END==");
  return new Uint8Array(Buffer.from(lines.join("\r\n") + "\r\n", "latin1"));
}

const CONFIG = `[sdl]
autolock=false
[cpu]
core=normal
cputype=386
cycles=max
[dos]
lfn=true
ver=7.1
[autoexec]
mount c c
mount d d
d:\\RUN.BAT
`;

// Copies the emulator's drive C back over the scratch folder: every file it
// holds, and nothing it does not.
async function copyBack(ci) {
  const tree = await ci.fsTree();
  const drive = tree.nodes.find((node) => node.name === "c");
  const kept = new Set();
  async function copy(node, relative) {
    for (const child of node.nodes) {
      const name = relative === "" ? child.name : `${relative}/${child.name}`;
      const target = path.join(scratch, name);
      kept.add(name);
      if (child.nodes === null) {
        const contents = await ci.fsReadFile(`c/${name}`);
        const old = fs.existsSync(target) ? fs.readFileSync(target) : null;
        if (old === null || !old.equals(Buffer.from(contents))) {
          fs.mkdirSync(path.dirname(target), { recursive: true });
          fs.writeFileSync(target, contents);
        }
      } else {
        fs.mkdirSync(target, { recursive: true });
        await copy(child, name);
      }
    }
  }
  await copy(drive, "");
  // Whatever is gone from drive C goes from the scratch folder, deepest first.
  const before = walk(scratch);
  for (const file of before.files) {
    if (!kept.has(file)) {
      fs.rmSync(path.join(scratch, file));
    }
  }
  for (const folder of before.folders.reverse()) {
    if (!kept.has(folder)) {
      fs.rmSync(path.join(scratch, folder), { recursive: true, force: true });
    }
  }
}

async function main() {
  require(path.join(dist, "emulators.js"));
  const emulators = global.emulators;
  emulators.pathPrefix = dist.endsWith("/") ? dist : `${dist}/`;

  const found = walk(scratch);
  const init = [{ dosboxConf: CONFIG, jsdosConf: { version: "8" } }];
  for (const file of found.files) {
    init.push({ path: `c/${file}`, contents: contentsOf(path.join(scratch, file)) });
  }
  for (const folder of found.emptyFolders) {
    const at = folder === "" ? "c" : `c/${folder}`;
    init.push({ path: `${at}/${KEEP}`, contents: new Uint8Array(0) });
  }
  for (const name of ["SPLAYR.COM", "GATHR.COM", "MEMGUARD.COM", "DOSATTR.COM"]) {
    if (fs.existsSync(path.join(bin, name))) {
      init.push({ path: `d/${name}`, contents: contentsOf(path.join(bin, name)) });
    }
  }
  init.push({ path: "d/RUN.BAT", contents: batchFile(found.emptyFolders) });

  const started = Date.now();
  const ci = await emulators.dosboxXDirect(init);
  let begun = 0;
  let screen = "";
  let done = false;
  ci.events().onStdout(async (text) => {
    screen += text;
    if (!begun && screen.includes("==BEGIN==\r\n")) {
      begun = Date.now();
    }
    if (done || !screen.includes("==END==")) {
      return;
    }
    done = true;
    const begin = screen.indexOf("==BEGIN==\r\n") + "==BEGIN==\r\n".length;
    const status = /==STATUS (\d+)==/.exec(screen.slice(begin));
    const end = screen.indexOf("==STATUS ", begin);
    const ended = Date.now();
    await copyBack(ci);
    process.stderr.write(`boot ${begun - started} ms, run ${ended - begun} ms, ` +
                         `copy back ${Date.now() - ended} ms\n`);
    fs.writeFileSync(path.join(side, "OUT.TXT"), screen.slice(begin, end), "latin1");
    fs.writeFileSync(path.join(side, "ERR.TXT"), "");
    fs.writeFileSync(path.join(side, "STATUS.TXT"), status ? status[1] : "");
    const listed = /==ATTRIB (\S+)==/.exec(screen.slice(begin));
    if (listed) {
      fs.writeFileSync(path.join(side, "ATTRIB.TXT"), listed[1]);
    }
    const changed = /==CHANGED (\w+)==/.exec(screen.slice(begin));
    if (changed) {
      fs.writeFileSync(path.join(side, "GUARD.TXT"), changed[1].replace(/^0+(?=\d)/, ""));
    }
    process.exit(0);
  });
}

main().catch((error) => {
  process.stderr.write(`${error.stack || error}\n`);
  process.exit(1);
});

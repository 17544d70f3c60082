// The split's worker: one instance of the WebAssembly module, whose threads (one pair per core)
// are workers of their own. The GIFs the page hands over are mounted where they lie (read from
// the files themselves, never copied whole), split by the module as `gifsplit -o /out/` splits
// them, and every file written is taken out of the module's memory and sent to the page at once.
'use strict';
importScripts('crc32.js', 'gifsplit-core.js');

const kOut = '/out/';
let core = null;
let mounts = 0;
const queued = [];      // what is waiting for the module to load
let running = false;

function post(message, transfer) { self.postMessage(message, transfer || []); }

function sendFile(path) {
  const data = core.FS.readFile(path);
  core.FS.unlink(path);
  post({ type: 'file', path: path.slice(kOut.length), data, crc: crc32(data) }, [data.buffer]);
}

// Sends what is left in a finished GIF's folder (frames.json) and removes the folder; its
// record (a hidden file) stays out of what the page writes, as it names this worker's run.
function drainFolder(folder) {
  const FS = core.FS;
  let names;
  try { names = FS.readdir(folder); } catch (e) { return; }
  for (const name of names) {
    if (name === '.' || name === '..') continue;
    const path = folder + name;
    if (FS.isDir(FS.stat(path).mode)) continue;
    if (name.startsWith('.')) FS.unlink(path); else sendFile(path);
  }
}

function onSplitEvent(kind, text, number) {
  switch (kind) {
    case 1: post({ type: 'progressMax', value: number }); break;
    case 2: post({ type: 'progress', value: number }); break;
    case 3: post({ type: 'gifStarted', path: text, frames: number }); break;
    case 4: sendFile(text); break;
    case 5: {
      const cut = text.indexOf('\n');
      post({ type: 'warning', path: JSON.parse(text.slice(0, cut)), message: text.slice(cut + 1) });
      break;
    }
    case 6: {
      const result = JSON.parse(text);
      drainFolder(result.folder);
      result.folder = result.folder.slice(kOut.length);
      post({ type: 'gifFinished', result });
      break;
    }
    case 7: {
      const cut = text.indexOf('\n');
      post({ type: 'refused', path: text.slice(0, cut), reason: text.slice(cut + 1) });
      break;
    }
    case 8: running = false; post({ type: 'runEnded', failed: number }); break;
  }
}

// Mounts the files of one drop (a GIF, or a folder's files with their paths in it) under a
// folder of their own; the path to queue is returned.
function mount(entries) {
  const FS = core.FS;
  const dir = '/in/' + (++mounts);
  FS.mkdirTree(dir);
  FS.mount(core.WORKERFS, { blobs: entries.map(e => ({ name: e.path, data: e.file })) }, dir);
  return dir;
}

function split(message) {
  if (running) return post({ type: 'busy' });
  const o = message.options;
  core.ccall('ws_clear', 'number', [], []);
  const reason = core.ccall('ws_options', 'string',
    ['number', 'number', 'number', 'string', 'number', 'string', 'string', 'number'],
    [o.removeBlack ? 1 : 0, o.compact ? 1 : 0, o.level, o.names, o.start, o.metadata ? 'frames.json' : '',
     o.frames, o.jobs]);
  if (reason) return post({ type: 'refusedOptions', reason });
  try { core.FS.mkdirTree(kOut); } catch (e) { /* there already */ }
  for (const item of message.items) {
    core.ccall('ws_queue', null, ['string', 'string', 'string'], [item.path, item.root || '', kOut]);
  }
  running = core.ccall('ws_start', 'number', [], []) === 1;
  if (!running) return post({ type: 'busy' });
  serve();
}

// While a run goes, this thread carries out the file calls and the events of the split's
// threads as they come, rather than one for each turn of its event loop (a turn costs more than
// most calls); every 20 ms it lets the loop turn for the page's messages (Stop).
const turn = new MessageChannel();
turn.port1.onmessage = () => serve();

function serve() {
  const until = performance.now() + 20;
  while (running && performance.now() < until) core._emscripten_main_thread_process_queued_calls();
  if (running) turn.port2.postMessage(0);
}

// The preview and the thumbnails: what a GIF says of itself, and one frame as the split writes
// it. The GIF last opened stays open, so that stepping through its frames continues a pass.
let previewPath = null;
let previewInfo = null;

function previewFrame(message) {
  if (previewPath !== message.path) {
    previewInfo = JSON.parse(core.ccall('ws_preview_open', 'string', ['string'], [message.path]));
    previewPath = message.path;
  }
  const reply = { type: 'frame', id: message.id, path: message.path, index: message.index, info: previewInfo };
  const at = previewInfo.frames > 0
    ? core.ccall('ws_preview_frame', 'number', ['number', 'number'], [message.index, message.black ? 1 : 0]) : 0;
  reply.reason = core.ccall('ws_preview_reason', 'string', [], []);
  if (!at) return post(reply);
  const heap = core.wasmMemory.buffer;  // the views of a grown memory are made anew
  const size = new Uint32Array(heap, at, 2);
  reply.width = size[0];
  reply.height = size[1];
  reply.rgba = new Uint8Array(heap, at + 8, reply.width * reply.height * 4).slice();
  post(reply, [reply.rgba.buffer]);
}

function previewClose() {
  core.ccall('ws_preview_close', null, [], []);
  previewPath = null;
}

function handle(message) {
  switch (message.type) {
    case 'mount': post({ type: 'mounted', id: message.id, path: mount(message.entries) }); break;
    case 'split': split(message); break;
    case 'stop': core.ccall('ws_stop', null, [], []); break;
    case 'frame': previewFrame(message); break;
    case 'closePreview': previewClose(); break;
  }
}

self.onmessage = (event) => {
  if (!core) queued.push(event.data);
  else handle(event.data);
};

GifsplitCore({ onSplitEvent, mainScriptUrlOrBlob: 'gifsplit-core.js' }).then((module) => {
  core = module;
  post({ type: 'ready', threads: navigator.hardwareConcurrency || 1 });
  while (queued.length) handle(queued.shift());
}, (error) => post({ type: 'failed', reason: String(error) }));

// The page: the list of dropped GIFs with their thumbnails, the options, the preview, the run and
// its summary. The split itself runs in split-worker.js.
'use strict';
const $ = (id) => document.getElementById(id);
const kCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'variant' });
const kGifName = /\.gif$/i;

const state = {
  items: [],          // { id, label, path, root, file, frames, reason, mark, li, thumb }
  selected: null,
  nextId: 1,
  folder: null,       // the output folder picked, or null for frames.zip
  running: false,
  run: null,
  zipUrl: null,
};

const worker = new Worker('split-worker.js');
const replies = new Map();
let nextRequest = 1;
let workerReady = false;
const readyWaiters = [];

function request(message) {
  const id = nextRequest++;
  return new Promise((resolve) => {
    replies.set(id, resolve);
    worker.postMessage({ ...message, id });
  });
}

worker.onmessage = (event) => {
  const m = event.data;
  if (m.id && replies.has(m.id)) {
    const resolve = replies.get(m.id);
    replies.delete(m.id);
    return resolve(m);
  }
  if (m.type === 'ready') {
    workerReady = true;
    readyWaiters.splice(0).forEach((f) => f());
  } else if (m.type === 'failed') {
    $('summary').textContent = tr('The split cannot run in this browser: %1', m.reason);
  } else if (state.run) {
    onRunMessage(m);
  }
};

// ---- the list ----

function markOf(item) {
  if (item.frames === undefined) return '';
  if (item.reason && item.frames === 0) return /not a GIF|is not a GIF file/.test(item.reason) ? tr('not a GIF')
    : /does not exist|No such file/.test(item.reason) ? tr('missing') : tr('damaged, no frame can be read');
  if (item.reason) return tr('damaged');
  return '';
}

function renderItem(item) {
  const li = item.li || document.createElement('li');
  li.textContent = '';
  li.id = 'item-' + item.id;
  li.setAttribute('role', 'option');
  li.setAttribute('aria-selected', String(state.selected === item));
  li.title = item.label + (item.reason ? '\n' + trReason(item.reason) : '');
  li.appendChild(item.thumb || document.createElement('span')).classList.add('thumb');
  const text = document.createElement('span');
  text.className = 'name';
  text.textContent = item.frames === undefined ? item.label : trn('%1 · %n frame(s)', item.frames, item.label);
  li.appendChild(text);
  const mark = markOf(item);
  if (mark) {
    const m = document.createElement('span');
    m.className = 'mark ' + (item.frames === 0 ? 'error' : 'warning');
    m.textContent = mark;
    li.appendChild(m);
  }
  li.onclick = () => select(item);
  item.li = li;
  return li;
}

function select(item) {
  state.selected = item;
  for (const other of state.items) other.li && other.li.setAttribute('aria-selected', String(other === item));
  if (item) $('list').setAttribute('aria-activedescendant', item.li.id);
  showPreview(item);
}

// Adds the drops: { name, folder, entries: [{ path, file }] } as folders.js gathers them.
async function addDrops(drops) {
  const droppedAt = performance.now();
  const added = [];
  const refused = [];
  for (const drop of drops) {
    let gifs = drop.entries.filter((e) => !drop.folder || (kGifName.test(e.path) && !hiddenPath(e.path)));
    if (drop.folder && !gifs.length) { refused.push(drop.name + ': ' + tr('holds no .gif file')); continue; }
    if (!drop.folder && !kGifName.test(drop.name)) { refused.push(drop.name + ': ' + tr('is not a .gif file')); continue; }
    gifs.sort((a, b) => kCollator.compare(a.path, b.path));
    if (!workerReady) await new Promise((resolve) => readyWaiters.push(resolve));
    const mounted = await request({ type: 'mount', entries: drop.entries });
    for (const gif of gifs) {
      const item = {
        id: state.nextId++, label: gif.path, file: gif.file, path: mounted.path + '/' + gif.path,
        root: drop.folder ? mounted.path + '/' + drop.name : '', droppedAt,
      };
      state.items.push(item);
      added.push(item);
      $('list').appendChild(renderItem(item));
    }
  }
  $('added').textContent = [added.length ? trn('Added %n GIF(s).', added.length) : tr('Nothing was added'),
    ...refused].join(' ');
  if (added.length && (!state.selected || !state.items.includes(state.selected))) select(added[0]);
  for (const item of added) queueThumbnail(item);
  updateButtons();
}

function hiddenPath(path) {
  return path.split('/').slice(0, -1).some((part) => part.startsWith('.'));
}

function removeItems(items) {
  for (const item of items) {
    state.items.splice(state.items.indexOf(item), 1);
    item.li.remove();
    if (state.selected === item) state.selected = null;
  }
  if (!state.selected) showPreview(null);
  updateButtons();
}

// ---- thumbnails and the preview ----

const thumbQueue = [];
let thumbBusy = false;

function queueThumbnail(item) {
  thumbQueue.push(item);
  pumpThumbnails();
}

async function pumpThumbnails() {
  if (thumbBusy) return;
  thumbBusy = true;
  while (thumbQueue.length) {
    const item = thumbQueue.shift();
    if (!state.items.includes(item) || item.frames !== undefined) continue;
    const reply = await request({ type: 'frame', path: item.path, index: 0, black: false });
    noteInfo(item, reply);
    if (reply.rgba) item.thumb = canvasOf(reply, 48);
    renderItem(item);
    await previewIdle;
  }
  thumbBusy = false;
}

function noteInfo(item, reply) {
  item.frames = reply.info.frames;
  item.reason = reply.info.reason || reply.reason || '';
  item.info = reply.info;
}

// The frame as a canvas of its own size, shown at most fit pixels wide and high (small frames
// enlarged by a whole factor up to 8, with sharp pixels; large ones reduced).
function canvasOf(reply, fit) {
  const canvas = document.createElement('canvas');
  drawFrame(canvas, reply, fit);
  return canvas;
}

function drawFrame(canvas, reply, fit) {
  canvas.width = reply.width;
  canvas.height = reply.height;
  canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(reply.rgba.buffer), reply.width, reply.height), 0, 0);
  const largest = Math.max(reply.width, reply.height);
  const zoom = largest <= fit ? Math.max(1, Math.min(8, Math.floor(fit / largest))) : fit / largest;
  canvas.style.width = Math.max(1, Math.round(reply.width * zoom)) + 'px';
  canvas.style.height = Math.max(1, Math.round(reply.height * zoom)) + 'px';
}

let previewIdle = Promise.resolve();
let previewToken = 0;
let playTimer = null;

async function showFrame(item, index) {
  const token = ++previewToken;
  let done;
  previewIdle = new Promise((resolve) => { done = resolve; });
  const reply = await request({ type: 'frame', path: item.path, index, black: $('black').checked });
  done();
  if (token !== previewToken || state.selected !== item) return;
  if (item.frames === undefined) { noteInfo(item, reply); renderItem(item); }
  const info = reply.info;
  const canvas = $('preview');
  if (reply.rgba) drawFrame(canvas, reply, Math.max(64, canvas.parentElement.clientWidth - 30));
  const loop = info.loop < 0 ? tr('plays once') : info.loop === 0 ? tr('loops forever') : trn('loops %n time(s)', info.loop);
  const parts = [trn('Canvas %1 × %2 · %n frame(s)', info.frames, info.width, info.height), loop];
  if ($('black').checked) parts.push(tr('black background removed'));
  $('preview-info').textContent = info.frames ? parts.join(' · ') : tr('No frame to show: nothing of this file can be split.');
  if (reply.reason) $('preview-info').textContent += ' — ' + trReason(reply.reason);
  const slider = $('slider');
  slider.max = String(Math.max(0, info.frames - 1));
  slider.value = String(index);
  $('frame-text').textContent = info.frames ? tr('Frame %1 (0–%2) · file %3 · delay %4 ms', index, info.frames - 1,
    frameName(index), info.delays[index] || 0) : '';
  canvas.dataset.frame = String(index);
  // How long the first look took, from the drop to the frame on the screen (for the benchmark).
  if (item.previewMs === undefined && reply.rgba) item.previewMs = performance.now() - item.droppedAt;
  canvas.dataset.path = item.label;
}

function frameName(index) {
  const names = $('names').value || '%d.png';
  const number = index + (parseInt($('start').value, 10) || 0);
  return names.replace(/%(0(\d+))?d/, (m, pad, width) => String(number).padStart(width ? +width : 0, '0'));
}

function showPreview(item) {
  stopPlaying();
  if (!item) {
    $('preview-info').textContent = tr('Select a GIF in the list to see its frames as the split will write them.');
    $('frame-text').textContent = '';
    previewToken++;  // a frame still on its way is not shown
    const canvas = $('preview');
    canvas.width = canvas.height = 0;
    canvas.style.width = canvas.style.height = '';
    return;
  }
  $('preview-info').textContent = tr('Reading the GIF…');
  showFrame(item, 0);
}

function stopPlaying() {
  clearTimeout(playTimer);
  playTimer = null;
  $('play').textContent = tr('Play');
}

function playNext() {
  const item = state.selected;
  if (!item || !item.info || !item.info.frames) return stopPlaying();
  const next = (+$('slider').value + 1) % item.info.frames;
  const delay = item.info.delays[+$('slider').value] || 0;
  playTimer = setTimeout(async () => {
    await showFrame(item, next);
    if (playTimer) playNext();
  }, delay < 20 ? 100 : delay);
}

// ---- the run ----

function optionsOf() {
  return {
    removeBlack: $('black').checked, compact: $('compact').checked, level: +$('level').value,
    names: $('names').value, start: Number($('start').value || 0), metadata: $('metadata').checked,
    frames: $('frames').value.trim(), jobs: window.gifsplitJobs || navigator.hardwareConcurrency || 1,
  };
}

function startSplit() {
  if (state.running || !state.items.length) return;
  const items = state.items.filter((i) => i.frames !== 0 || !i.reason);
  state.running = true;
  state.run = {
    items, sink: state.folder ? new FolderSink(state.folder) : new ZipSink(), results: [], refused: [],
    warnings: [], frames: 0, writes: [], started: performance.now(),
  };
  if (state.zipUrl) URL.revokeObjectURL(state.zipUrl);
  $('summary').textContent = '';
  showRunProgress(state.run);
  updateButtons();
  worker.postMessage({ type: 'split', items: items.map((i) => ({ path: i.path, root: i.root })), options: optionsOf() });
}

// Progress counted in frames: those written of the frames the list counted for the run's GIFs.
function showRunProgress(run) {
  const total = Math.max(run.frames, run.items.reduce((n, i) => n + (i.frames || 0), 0));
  $('run-progress').max = Math.max(1, total);
  $('run-progress').value = run.frames;
  $('run-text').textContent = tr('All GIFs: %1 of %2 frames', run.frames, total);
  if (run.current) $('current').dataset.frames = tr('Frame %1 / %2', run.current.written, run.current.frames);
}

function itemOfPath(path) {
  return state.items.find((i) => i.path === path);
}

function onRunMessage(m) {
  const run = state.run;
  switch (m.type) {
    case 'gifStarted': {
      const item = itemOfPath(m.path);
      run.current = { frames: m.frames, written: 0 };
      $('gif-progress').max = Math.max(1, m.frames);
      $('gif-progress').value = 0;
      $('current').textContent = tr('Splitting %1 (%2 / %3)', item ? item.label : m.path,
        run.items.indexOf(item) + 1, run.items.length);
      break;
    }
    case 'file':
      run.writes.push(run.sink.add(m.path, m.data));
      if (/\.png$/i.test(m.path)) {
        run.frames++;
        if (run.current) $('gif-progress').value = ++run.current.written;
        showRunProgress(run);
      }
      break;
    case 'warning': run.warnings.push({ path: m.path, message: m.message }); break;
    case 'refused': run.refused.push({ path: m.path, reason: m.reason }); break;
    case 'refusedOptions': run.refused.push({ path: '', reason: m.reason }); finishRun(); break;
    case 'gifFinished': run.results.push(m.result); break;
    case 'busy': break;
    case 'runEnded': finishRun(); break;
  }
}

async function finishRun() {
  const run = state.run;
  let output = null, error = null;
  try { output = await run.sink.finish(); } catch (e) { error = e; }
  // The GIFs split whole leave the list, as the window's run does; the others stay for the next.
  const done = new Set(run.results.filter((r) => r.status === 'split' || r.status === 'damaged').map((r) => r.path));
  removeItems(state.items.filter((i) => done.has(i.path)));
  state.running = false;
  state.run = null;
  if (output && output.kind === 'zip') offerZip(output.blob);
  writeSummary(run, output, error);
  $('current').textContent = '';
  updateButtons();
}

function offerZip(blob) {
  state.zipUrl = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = state.zipUrl;
  a.download = 'frames.zip';
  a.id = 'zip-link';
  a.textContent = tr('Download frames.zip');
  $('summary').appendChild(a);
  a.click();
}

function writeSummary(run, output, error) {
  const summary = $('summary');
  const failed = run.results.filter((r) => r.status !== 'split');
  const written = run.results.reduce((n, r) => n + r.written, 0);
  const stopped = run.results.some((r) => r.status === 'stopped' || r.status === 'not reached');
  const head = document.createElement('p');
  head.className = 'summary-head';
  const failures = failed.length + run.refused.filter((r) => !r.reason.startsWith('warning: ')).length;
  head.textContent = (stopped ? tr('Stopped: %1, %2, %3') : tr('%1, %2, %3')).replace('%1',
    trn('%n GIF(s) split', run.results.length - failed.length)).replace('%2', trn('%n frame(s) written', written))
    .replace('%3', failures ? trn('%n file(s) failed', failures) : tr('no failures'));
  summary.prepend(head);
  const list = document.createElement('ul');
  const line = (path, reason) => {
    const li = document.createElement('li');
    li.textContent = (path ? labelOf(path) + ': ' : '') + trReason(reason);
    list.appendChild(li);
  };
  for (const r of run.refused) line(r.path, r.reason);
  for (const r of failed) for (const f of r.failures.length ? r.failures : [r.status]) line(r.path, f);
  for (const r of run.results) for (const w of r.warnings) line(r.path, w);
  for (const w of run.warnings) line(w.path, w.message);
  if (error) line('', String(error.message || error));
  if (list.children.length) summary.insertBefore(list, head.nextSibling);
  summary.dataset.gifs = String(run.results.length);
  summary.dataset.failed = String(failures);
  summary.dataset.frames = String(written);
  summary.dataset.seconds = ((performance.now() - run.started) / 1000).toFixed(3);
  summary.dataset.done = '1';
}

function labelOf(path) {
  const item = itemOfPath(path);
  return item ? item.label : path.replace(/^\/in\/\d+\//, '');
}

// ---- the output folder ----

function showWhere() {
  $('where').textContent = state.folder ? tr('Into the folder %1 (NAME/0.png, …; the tree of dropped folders kept).', state.folder.name)
    : tr('Into frames.zip, downloaded when the split ends (NAME/0.png, …; the tree of dropped folders kept).');
  $('unpick').hidden = !state.folder;
  $('pick').hidden = !window.showDirectoryPicker;
}

async function pickFolder() {
  try {
    state.folder = await window.showDirectoryPicker({ mode: 'readwrite', id: 'gifsplit-output' });
  } catch (e) {
    return;  // the user closed the picker
  }
  showWhere();
}

function updateButtons() {
  $('split').disabled = state.running || !state.items.length;
  $('stop').disabled = !state.running;
  $('clear').disabled = state.running;
}

function checkNames() {
  const names = $('names').value;
  const ok = /^[^/]*%(0\d+)?d[^%/]*\.png$/.test(names) && !names.startsWith('.') && !names.includes('..');
  $('names-help').textContent = ok ? tr('Frame 0 is written as %1, then %2, %3, …', frameName(0), frameName(1), frameName(2))
    : tr('One number field, %d or %0Nd (zero-padded to N digits), and .png at the end');
}

// ---- wiring ----

function wire() {
  const drop = $('drop');
  for (const name of ['dragenter', 'dragover']) {
    document.addEventListener(name, (e) => { e.preventDefault(); drop.classList.add('over'); });
  }
  document.addEventListener('dragleave', () => drop.classList.remove('over'));
  document.addEventListener('drop', async (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    const items = [...e.dataTransfer.items].filter((i) => i.kind === 'file');
    const entries = items.map((i) => i.webkitGetAsEntry && i.webkitGetAsEntry());
    if (entries.length && entries.every(Boolean)) addDrops(await gatherEntries(entries));
    else addDrops(gatherRelativeFiles(e.dataTransfer.files));
  });
  drop.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); $('files').click(); } });
  $('files').addEventListener('change', (e) => {
    addDrops([...e.target.files].map((f) => ({ name: f.name, folder: false, entries: [{ path: f.name, file: f }] })));
    e.target.value = '';
  });
  $('folder').addEventListener('change', (e) => { addDrops(gatherRelativeFiles(e.target.files)); e.target.value = ''; });
  $('clear').onclick = () => removeItems([...state.items]);
  $('list').addEventListener('keydown', (e) => {
    const at = state.items.indexOf(state.selected);
    if (e.key === 'ArrowDown' && at + 1 < state.items.length) select(state.items[at + 1]);
    else if (e.key === 'ArrowUp' && at > 0) select(state.items[at - 1]);
    else if ((e.key === 'Delete' || e.key === 'Backspace') && state.selected && !state.running) removeItems([state.selected]);
    else return;
    e.preventDefault();
  });
  $('split').onclick = startSplit;
  $('stop').onclick = () => worker.postMessage({ type: 'stop' });
  $('pick').onclick = pickFolder;
  $('unpick').onclick = () => { state.folder = null; showWhere(); };
  $('slider').oninput = () => state.selected && showFrame(state.selected, +$('slider').value);
  $('black').onchange = () => state.selected && showFrame(state.selected, +$('slider').value);
  $('play').onclick = () => {
    if (playTimer) return stopPlaying();
    $('play').textContent = tr('Pause');
    playNext();
  };
  $('names').oninput = checkNames;
  $('start').oninput = checkNames;
}

applyTexts(document);
wire();
showWhere();
checkNames();
updateButtons();
showPreview(null);
// The service worker keeps the page for offline use and serves it cross-origin isolated; on a
// host that sends no isolation headers, the page loads once more through it (once only).
if ('serviceWorker' in navigator) {
  navigator.serviceWorker.register('sw.js').then(() => navigator.serviceWorker.ready).then(() => {
    if (window.crossOriginIsolated || sessionStorage.getItem('gifsplit-reloaded')) return;
    sessionStorage.setItem('gifsplit-reloaded', '1');
    location.reload();
  }).catch(() => {});
}

// For the page's tests: the same paths a drop takes, with stand-ins for what a browser gives.
window.gifsplitPage = {
  ready: () => workerReady,
  addDrops, gatherEntries, gatherRelativeFiles,
  useFolder(handle) { state.folder = handle; showWhere(); },
  state,
};

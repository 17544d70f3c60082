// Runs a peer on as many workers as the page splits with (navigator.hardwareConcurrency): every
// worker composes or decodes the whole GIF and encodes its share of the frames.
'use strict';
const count = navigator.hardwareConcurrency || 1;
const workers = Array.from({ length: count }, () => new Worker('peer-worker.js'));
let nextId = 1;

function ask(worker, message) {
  return new Promise((resolve) => {
    const id = nextId++;
    const listen = (event) => {
      if (event.data.id !== id) return;
      worker.removeEventListener('message', listen);
      resolve(event.data);
    };
    worker.addEventListener('message', listen);
    worker.postMessage({ ...message, id });
  });
}

// Splits the picked file at index with method; the seconds, frames, PNG bytes and, with keep,
// every frame as a data URL.
async function runPeer(index, method, keep) {
  const file = document.getElementById('gifs').files[index];
  const started = performance.now();
  const parts = await Promise.all(workers.map((w, share) => ask(w, { file, method, share, workers: count, keep })));
  const seconds = (performance.now() - started) / 1000;
  const error = parts.find((p) => p.error);
  if (error) return { error: error.error };
  const result = { seconds, frames: parts[0].frames, bytes: parts.reduce((n, p) => n + p.bytes, 0), workers: count };
  if (keep) {
    const all = parts.flatMap((p) => p.out).sort((a, b) => a[0] - b[0]);
    result.pngs = await Promise.all(all.map(([, blob]) => new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.readAsDataURL(blob);
    })));
  }
  return result;
}

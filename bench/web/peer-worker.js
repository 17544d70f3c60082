// The peers the page is measured against, in a worker of their own: a GIF's frames composed by
// gifuct-js (with the composition its users write: each patch drawn over the canvas, then the
// frame's disposal) or decoded by the browser's ImageDecoder, and every frame this worker is given
// (index % workers == share) encoded to PNG by OffscreenCanvas.convertToBlob.
'use strict';

// gifuct-js is CommonJS: its files are loaded and run with a require of their own.
const modules = new Map();
function requireFile(path) {
  if (modules.has(path)) return modules.get(path).exports;
  const xhr = new XMLHttpRequest();
  xhr.open('GET', path, false);
  xhr.send();
  const module = { exports: {} };
  modules.set(path, module);
  const base = path.slice(0, path.lastIndexOf('/') + 1);
  const local = (name) => {
    if (name.startsWith('.')) {
      const file = name.endsWith('/') ? name + 'index.js' : name.endsWith('.js') ? name : name + '.js';
      return requireFile(new URL(file, location.origin + base).pathname);
    }
    return requireFile('/node_modules/' + name + (name.includes('/') ? '.js' : '/lib/index.js'));
  };
  new Function('module', 'exports', 'require', xhr.responseText)(module, module.exports, local);
  return module.exports;
}

async function encode(canvas, ctx, rgba, width, height) {
  ctx.putImageData(new ImageData(rgba, width, height), 0, 0);
  const blob = await canvas.convertToBlob({ type: 'image/png' });
  return blob;
}

async function withGifuct(buffer, share, workers, keep) {
  const { parseGIF, decompressFrame } = requireFile('/node_modules/gifuct-js/lib/index.js');
  const gif = parseGIF(buffer);
  // One frame decompressed at a time (decompressFrames would hold every frame's patch at once).
  const frames = gif.frames.filter((f) => f.image);
  const width = gif.lsd.width, height = gif.lsd.height;
  const screen = new Uint8ClampedArray(width * height * 4);
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext('2d');
  const out = [];
  let bytes = 0;
  for (let i = 0; i < frames.length; i++) {
    const f = decompressFrame(frames[i], gif.gct, true);
    const { left, top, width: w, height: h } = f.dims;
    const saved = f.disposalType === 3 ? screen.slice() : null;
    for (let y = 0; y < h; y++) {
      const sy = top + y;
      if (sy >= height) break;
      for (let x = 0; x < w; x++) {
        const sx = left + x;
        if (sx >= width) break;
        const p = (y * w + x) * 4;
        if (f.patch[p + 3] === 0) continue;
        const q = (sy * width + sx) * 4;
        screen[q] = f.patch[p]; screen[q + 1] = f.patch[p + 1]; screen[q + 2] = f.patch[p + 2]; screen[q + 3] = 255;
      }
    }
    if (i % workers === share) {
      const blob = await encode(canvas, ctx, screen.slice(), width, height);
      bytes += blob.size;
      if (keep) out.push([i, blob]);
    }
    if (f.disposalType === 2) {
      for (let y = top; y < Math.min(height, top + h); y++) screen.fill(0, (y * width + left) * 4, (y * width + Math.min(width, left + w)) * 4);
    } else if (saved) {
      screen.set(saved);
    }
  }
  return { frames: frames.length, bytes, out };
}

async function withImageDecoder(buffer, share, workers, keep) {
  const decoder = new ImageDecoder({ data: buffer, type: 'image/gif' });
  await decoder.tracks.ready;
  await decoder.completed;
  const count = decoder.tracks.selectedTrack.frameCount;
  let canvas = null, ctx = null, bytes = 0;
  const out = [];
  for (let i = share; i < count; i += workers) {
    const { image } = await decoder.decode({ frameIndex: i });
    if (!canvas) {
      canvas = new OffscreenCanvas(image.displayWidth, image.displayHeight);
      ctx = canvas.getContext('2d');
    }
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(image, 0, 0);
    image.close();
    const blob = await canvas.convertToBlob({ type: 'image/png' });
    bytes += blob.size;
    if (keep) out.push([i, blob]);
  }
  decoder.close();
  return { frames: count, bytes, out };
}

self.onmessage = async (event) => {
  const { id, file, method, share, workers, keep } = event.data;
  try {
    const buffer = await file.arrayBuffer();
    const run = method === 'gifuct' ? withGifuct : withImageDecoder;
    const result = await run(buffer, share, workers, keep);
    self.postMessage({ id, ...result });
  } catch (e) {
    self.postMessage({ id, error: String(e && e.message || e) });
  }
};

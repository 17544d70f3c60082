// Keeps the page's files so that it opens and splits offline, and serves them with the
// cross-origin isolation headers that the split's threads need (shared memory), so that the
// page works from any static host once it has been opened. It asks for nothing but these files.
'use strict';
const kCache = 'gifsplit-@BUILD@';
const kFiles = ['./', 'index.html', 'style.css', 'app.js', 'texts.js', 'texts-zh.js', 'folders.js', 'zip.js',
  'outputs.js', 'crc32.js', 'split-worker.js', 'gifsplit-core.js', 'gifsplit-core.wasm', 'gifsplit-core.worker.js',
  'manifest.webmanifest', 'icon.svg'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(kCache).then((cache) => cache.addAll(kFiles)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith('gifsplit-') && k !== kCache).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

function isolated(response) {
  if (!response || response.status === 0) return response;
  const headers = new Headers(response.headers);
  headers.set('Cross-Origin-Opener-Policy', 'same-origin');
  headers.set('Cross-Origin-Embedder-Policy', 'require-corp');
  headers.set('Cross-Origin-Resource-Policy', 'same-origin');
  return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}

self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== 'GET' || url.origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(kCache);
    const cached = await cache.match(event.request, { ignoreSearch: true });
    if (cached) return isolated(cached);
    try {
      return isolated(await fetch(event.request));
    } catch (e) {
      return new Response('offline', { status: 503 });
    }
  })());
});

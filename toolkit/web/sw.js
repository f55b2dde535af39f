// sw.js — keeps the page's files, so that after one visit the game starts and plays with no
// network.  ports/web/make_worker.py writes the version (a hash of every file it names) and the
// list of files in at build time: a new version gets a cache of its own, and the old one goes.
'use strict';

var VERSION = '@VERSION@';
var FILES = @FILES@;
var CACHE = 'valmoro-' + VERSION;
// Pages that a newer version than this worker's was served to: their files come from the
// network until the new worker takes over.
var fresh = new Set();

function inScope(name) {
  return new URL(name, self.registration.scope).href;
}

self.addEventListener('install', function(event) {
  // Asked of the host again, but as a revalidation: what the visit has just loaded costs no
  // second download, and nothing stale from the browser's own cache gets in.
  event.waitUntil(caches.open(CACHE)
    .then(function(cache) {
      return cache.addAll(FILES.map(function(name) {
        return new Request(inScope(name), {cache: 'no-cache'});
      }));
    })
    .then(function() { return self.skipWaiting(); }));
});

self.addEventListener('activate', function(event) {
  event.waitUntil(caches.keys()
    .then(function(names) {
      return Promise.all(names.filter(function(name) {
        return name.startsWith('valmoro-') && name !== CACHE;
      }).map(function(name) { return caches.delete(name); }));
    })
    .then(function() { return self.clients.claim(); }));
});

// The page itself comes from the host whenever it answers, so that a new version is taken at
// the next visit; without a network, from the cache.
function page(event) {
  return fetch(event.request.url, {cache: 'no-cache', credentials: 'same-origin'})
    .then(function(response) {
      if (!response.ok) throw new Error('the host answered ' + response.status);
      return response.clone().text().then(function(text) {
        var m = /<meta name="valmoro-version" content="([0-9a-f]*)">/.exec(text);
        if (!m || m[1] !== VERSION) {
          if (event.resultingClientId) fresh.add(event.resultingClientId);
          self.registration.update().catch(function() {});
        }
        return response;
      });
    })
    .catch(function() {
      return caches.open(CACHE)
        .then(function(cache) { return cache.match(inScope('index.html')); })
        .then(function(hit) { return hit || Response.error(); });
    });
}

self.addEventListener('fetch', function(event) {
  var request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  if (request.mode === 'navigate') {
    event.respondWith(page(event));
    return;
  }
  if (fresh.has(event.clientId)) {
    event.respondWith(fetch(request.url, {cache: 'no-cache', credentials: 'same-origin'}));
    return;
  }
  event.respondWith(caches.open(CACHE)
    .then(function(cache) { return cache.match(request, {ignoreSearch: true}); })
    .then(function(hit) { return hit || fetch(request); }));
});

/* bare_web.c — the smallest pages of ours for the start-up benchmark: a WebAssembly module
   drawing one 190 × 180 picture on a canvas and nothing else.  The bare page is built as the
   game's is (Asyncify) and, like the game's page, registers the same service worker once its
   picture shows, so that a second visit of each is served the same way.  The barest page
   (BAREST) is the module alone, built with emcc's plain options: what no page can start
   faster than. */
#include <emscripten.h>
#include <stdint.h>
#include <stdlib.h>

#ifndef BAREST
#define BAREST 0
#endif

EM_JS(void, bare_show, (const uint8_t* rgba, int w, int h, int worker), {
  var canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  document.body.appendChild(canvas);
  var pixels = new Uint8ClampedArray(HEAPU8.buffer, rgba, w * h * 4);
  canvas.getContext('2d').putImageData(new ImageData(pixels, w, h), 0, 0);
  requestAnimationFrame(function() {
    window.bareFirstFrame = performance.now();
    if (worker && 'serviceWorker' in navigator) {
      navigator.serviceWorker.register('sw.js').catch(function() {});
    }
  });
})

int main(void) {
  enum { W = 190, H = 180 };
  uint8_t* rgba = malloc(W * H * 4);
  if (!rgba) return 1;
  for (int i = 0; i < W * H; ++i) {
    rgba[i * 4] = (uint8_t)(i % W);
    rgba[i * 4 + 1] = (uint8_t)(i / W);
    rgba[i * 4 + 2] = 0x40;
    rgba[i * 4 + 3] = 0xFF;
  }
  bare_show(rgba, W, H, !BAREST);
  free(rgba);
  return 0;
}

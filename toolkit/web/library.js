// library.js — the web page side of the toolkit: a canvas per form laid out at a crisp integer
// scale, the page's input queued as the program's events, paced sleeps and modal messages.
'use strict';

var ValmoroLibrary = {
  // The page's state, in sight of the benchmarks that look into it.
  // access.js reads forms[id].canvas, .w, .h and dialog, and queues its clicks through push().
  $ValmoroPage__postset: 'window.ValmoroPage = ValmoroPage;',
  $ValmoroPage: {
    forms: {},        // id -> {canvas, ctx, w, h, left, top, visible}
    order: [],        // ids in the order the forms were made; the first is the main form
    queue: [],        // waiting events, each an array as page.h describes
    wake: null,       // resumes the program waiting for an event
    dialog: null,     // the open message dialog's close function, or null
    scale: 1,
    started: false,
    // For the benchmarks (bench/web_bench.py): the time the program has asked to sleep, in ms,
    // when it last fell idle, and when the main form was first shown painted.
    asleep: 0,
    idleSince: 0,
    firstFrame: 0,

    start: function() {
      if (ValmoroPage.started) return;
      ValmoroPage.started = true;
      var P = ValmoroPage;
      // Keys act on the game whenever the page has the keyboard, so they are taken from the whole
      // window; what the game uses does not reach the browser (no help on F1, no scrolling on
      // Space).
      window.addEventListener('keydown', function(e) {
        if (e.keyCode === 112) e.preventDefault();
        if (P.dialog) {
          // The dialog answers Enter, Space and Escape on their release, so that the press
          // that closes it does not also reach the game.
          if (e.key === 'Enter' || e.key === ' ' || e.key === 'Escape') e.preventDefault();
          return;
        }
        if (e.ctrlKey || e.metaKey || e.altKey) return;
        if (e.key === 'Enter') {
          e.preventDefault();
          P.push([1, -1, 13]);
        } else if (e.key.length === 1 && e.key.charCodeAt(0) < 128) {
          e.preventDefault();
          P.push([1, -1, e.key.charCodeAt(0)]);
        }
      });
      window.addEventListener('keyup', function(e) {
        if (P.dialog) {
          if (e.key === 'Enter' || e.key === ' ' || e.key === 'Escape') {
            e.preventDefault();
            P.dialog();
          }
          return;
        }
        if (e.keyCode === 112 || (!e.ctrlKey && !e.metaKey && !e.altKey &&
                                  (e.key === 'Enter' || e.key.length === 1))) {
          e.preventDefault();
        }
        P.push([2, -1, e.keyCode, e.shiftKey ? 1 : 0, e.ctrlKey ? 1 : 0, e.altKey ? 1 : 0]);
      });
      window.addEventListener('resize', P.layout);
      P.watchDensity();
    },

    // A change of zoom changes the density, which not every browser reports as a resize.
    watchDensity: function() {
      if (!window.matchMedia) return;
      var query = window.matchMedia('(resolution: ' + window.devicePixelRatio + 'dppx)');
      var changed = function() {
        query.removeEventListener('change', changed);
        ValmoroPage.layout();
        ValmoroPage.watchDensity();
      };
      query.addEventListener('change', changed);
    },

    push: function(event) {
      ValmoroPage.queue.push(event);
      var wake = ValmoroPage.wake;
      if (wake) {
        ValmoroPage.wake = null;
        wake();
      }
    },

    // The largest whole scale up to the density at which the main form, centred, and every
    // other form beside it on its right with the tops level, fit the browser's window.
    fit: function(width, height) {
      var P = ValmoroPage;
      var main = P.forms[P.order[0]];
      var wanted = Math.max(1, Math.floor(window.devicePixelRatio + 1e-6));
      if (!main) return wanted;
      var needW = main.w, needH = main.h;
      for (var i = 1; i < P.order.length; ++i) {
        var f = P.forms[P.order[i]];
        needW += 2 * f.w;
        needH = Math.max(needH, 2 * f.h - main.h);
      }
      var s = wanted;
      while (s > 1 && (needW * s > width || needH * s > height)) --s;
      return s;
    },

    layout: function() {
      var P = ValmoroPage;
      var main = P.forms[P.order[0]];
      if (!main) return;
      var dpr = window.devicePixelRatio || 1;
      var width = Math.floor(window.innerWidth * dpr), height = Math.floor(window.innerHeight * dpr);
      var s = P.fit(width, height);
      P.scale = s;
      // In device pixels: every pixel of a form is an s × s block of them, on whole pixels.
      var ox = Math.max(0, Math.floor((width - main.w * s) / 2));
      var oy = Math.max(0, Math.floor((height - main.h * s) / 2));
      for (var i = 0; i < P.order.length; ++i) {
        var f = P.forms[P.order[i]];
        if (f.canvas.width !== f.w * s) {
          // The canvas holds device pixels, so that the browser shows it one to one; a change of
          // size clears it, and it is enlarged again from the form's own pixels.
          f.canvas.width = f.w * s;
          f.canvas.height = f.h * s;
          P.enlarge(f, 0, 0, f.w, f.h);
        }
        // Laid out at its size in device pixels, then shrunk by the density: a transform keeps
        // the exact fraction that a layout of CSS pixels would round (a third, at a density of 3).
        var st = f.canvas.style;
        st.width = f.w * s + 'px';
        st.height = f.h * s + 'px';
        st.transform = 'translate(' + (ox + f.left * s) / dpr + 'px, ' + (oy + f.top * s) / dpr +
                       'px) scale(' + 1 / dpr + ')';
      }
      document.documentElement.dataset.scale = String(s);
    },

    // Copies x, y, w, h of the form's own pixels onto its canvas, each an s × s block.
    enlarge: function(f, x, y, w, h) {
      var s = ValmoroPage.scale;
      f.ctx.imageSmoothingEnabled = false;
      f.ctx.drawImage(f.pixels, x, y, w, h, x * s, y * s, w * s, h * s);
    },

    // A point of the page in the form's own pixels.
    point: function(f, e) {
      var r = f.canvas.getBoundingClientRect();
      var dpr = window.devicePixelRatio || 1;
      var s = ValmoroPage.scale;
      return [Math.floor((e.clientX - r.left) * dpr / s), Math.floor((e.clientY - r.top) * dpr / s)];
    },
  },

  valmoro_form_create__deps: ['$ValmoroPage'],
  valmoro_form_create: function(id, name, w, h, onTop) {
    var P = ValmoroPage;
    P.start();
    var canvas = document.createElement('canvas');
    canvas.id = UTF8ToString(name);
    canvas.width = w;
    canvas.height = h;
    canvas.className = onTop ? 'valmoro-form valmoro-on-top' : 'valmoro-form';
    canvas.hidden = true;
    // The form's own pixels, as the program paints them.
    var pixels = document.createElement('canvas');
    pixels.width = w;
    pixels.height = h;
    var f = {canvas: canvas, ctx: canvas.getContext('2d'), pixels: pixels,
             pixelsCtx: pixels.getContext('2d'), w: w, h: h, left: 0, top: 0};
    P.forms[id] = f;
    P.order.push(id);
    canvas.addEventListener('contextmenu', function(e) { e.preventDefault(); });
    canvas.addEventListener('pointerdown', function(e) {
      // No text selection, no middle-button scrolling, no mouse events made up after a touch.
      e.preventDefault();
      if (P.dialog) return;
      canvas.setPointerCapture(e.pointerId);
      var p = P.point(f, e);
      P.push([5, id]);
      P.push([3, id, p[0], p[1], e.button, Math.floor(e.timeStamp) >>> 0,
              e.shiftKey ? 1 : 0, e.ctrlKey ? 1 : 0, e.altKey ? 1 : 0]);
    });
    canvas.addEventListener('pointerup', function(e) {
      if (P.dialog) return;
      var p = P.point(f, e);
      P.push([4, id, p[0], p[1], e.button]);
    });
    document.body.appendChild(canvas);
    P.layout();
  },

  valmoro_form_destroy__deps: ['$ValmoroPage'],
  valmoro_form_destroy: function(id) {
    var P = ValmoroPage;
    var f = P.forms[id];
    if (!f) return;
    f.canvas.remove();
    delete P.forms[id];
    P.order = P.order.filter(function(other) { return other !== id; });
  },

  valmoro_form_show__deps: ['$ValmoroPage'],
  valmoro_form_show: function(id, visible) {
    var P = ValmoroPage;
    var f = P.forms[id];
    if (!f) return;
    f.canvas.hidden = !visible;
    if (visible && id === P.order[0] && !P.firstFrame) {
      // Shown painted: the next frame the browser makes is the first with the whole machine.
      requestAnimationFrame(function() { P.firstFrame = performance.now(); });
    }
  },

  valmoro_form_move__deps: ['$ValmoroPage'],
  valmoro_form_move: function(id, left, top) {
    var f = ValmoroPage.forms[id];
    if (!f) return;
    f.left = left;
    f.top = top;
    ValmoroPage.layout();
  },

  valmoro_form_paint__deps: ['$ValmoroPage'],
  valmoro_form_paint: function(id, rgba, x, y, w, h) {
    var f = ValmoroPage.forms[id];
    if (!f) return;
    var pixels = new Uint8ClampedArray(HEAPU8.buffer, rgba, f.w * f.h * 4);
    f.pixelsCtx.putImageData(new ImageData(pixels, f.w, f.h), 0, 0, x, y, w, h);
    ValmoroPage.enlarge(f, x, y, w, h);
  },

  valmoro_set_title: function(title) {
    document.title = UTF8ToString(title);
  },

  valmoro_next_event__deps: ['$ValmoroPage'],
  valmoro_next_event: function(out) {
    var event = ValmoroPage.queue.shift();
    if (!event) return 0;
    for (var i = 0; i < 9; ++i) HEAP32[(out >> 2) + i] = event[i] || 0;
    return 1;
  },

  valmoro_wait_event__deps: ['$ValmoroPage'],
  valmoro_wait_event: function() {
    // Always through handleSleep: Asyncify calls this again when it resumes the program, and
    // only handleSleep ends that resumption.  A waiting event wakes the program at once.
    Asyncify.handleSleep(function(wakeUp) {
      if (ValmoroPage.queue.length) {
        wakeUp();
      } else {
        ValmoroPage.idleSince = performance.now();
        ValmoroPage.wake = wakeUp;
      }
    });
  },

  valmoro_sleep_until__deps: ['$ValmoroPage'],
  valmoro_sleep_until: function(deadline, ms) {
    Asyncify.handleSleep(function(wakeUp) {
      ValmoroPage.asleep += ms;
      // A timer counts whole milliseconds and would cut the fraction off, waking the game early:
      // the wait ends at the deadline, not before.
      var tick = function() {
        var left = deadline - performance.now();
        if (left > 0) setTimeout(tick, Math.ceil(left));
        else wakeUp();
      };
      tick();
    });
  },

  valmoro_flush_keys__deps: ['$ValmoroPage'],
  valmoro_flush_keys: function() {
    ValmoroPage.queue = ValmoroPage.queue.filter(function(e) { return e[0] !== 1 && e[0] !== 2; });
  },

  valmoro_message__deps: ['$ValmoroPage'],
  valmoro_message: function(title, text) {
    var caption = UTF8ToString(title), message = UTF8ToString(text);
    Asyncify.handleSleep(function(wakeUp) {
      var P = ValmoroPage;
      var shade = document.createElement('div');
      shade.className = 'valmoro-shade';
      var box = document.createElement('div');
      box.className = 'valmoro-dialog';
      box.setAttribute('role', 'alertdialog');
      box.setAttribute('aria-modal', 'true');
      var head = document.createElement('div');
      head.className = 'valmoro-caption';
      head.textContent = caption;
      var body = document.createElement('p');
      body.className = 'valmoro-message';
      body.textContent = message;
      var ok = document.createElement('button');
      ok.type = 'button';
      ok.textContent = 'OK';
      box.append(head, body, ok);
      shade.append(box);
      document.body.append(shade);
      P.dialog = function() {
        P.dialog = null;
        shade.remove();
        wakeUp();
      };
      ok.addEventListener('click', function() { if (P.dialog) P.dialog(); });
      ok.focus();
    });
  },
};

mergeInto(LibraryManager.library, ValmoroLibrary);

// library.js — the web page side of the toolkit: a canvas per form laid out at a crisp integer
// scale, the page's input queued as the program's events, paced sleeps and modal messages.
'use strict';

var ValmoroLibrary = {
  // The page's state, in sight of the benchmarks that look into it.
  // access.js reads forms[id] (canvas, w, h, box, onTop) and dialog, is told of each form laid out
  // through placed, and queues its clicks through push().
  $ValmoroPage__postset: 'window.ValmoroPage = ValmoroPage;',
  $ValmoroPage__deps: ['valmoro_fit', 'valmoro_key_char'],
  $ValmoroPage: {
    forms: {},        // id -> {canvas, ctx, w, h, left, top, onTop, box: where it is laid out}
    order: [],        // ids in the order the forms were made; the first is the main form
    queue: [],        // waiting events, each an array as page.h describes
    commands: [],     // the page's buttons for the forms' key commands: {button, id, key}
    wake: null,       // resumes the program waiting for an event
    dialog: null,     // the open message dialog's close function, or null
    scale: 1,
    side: 'right',    // where the pay table's place is: 'right' of the machine or 'below' it
    started: false,
    shown: false,     // whether the main form has been shown: from then on the page is laid out
    placed: [],       // called with each form as it is laid out or shown (access.js)
    shownHooks: [],   // called once the machine's first frame is out (audio.js)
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
        // A command's button that has the focus (Tab) answers Enter and Space as a button does,
        // by a click.
        if (P.onCommand(e)) return;
        if (P.dialog) {
          // The dialog answers Enter, Space and Escape on their release, so that the press
          // that closes it does not also reach the game.
          if (e.key === 'Enter' || e.key === ' ' || e.key === 'Escape') e.preventDefault();
          return;
        }
        if (e.metaKey) return;
        // The character the key types, by the toolkit's rule for every platform: Ctrl+M types
        // Enter's, Ctrl+Enter a line feed, Alt nothing.
        var text = e.key.length === 1 && e.key.charCodeAt(0) < 128 ? e.key.charCodeAt(0) : 0;
        var kind = e.key === 'Enter' ? 1 : e.key === ' ' ? 2 :
                   e.keyCode >= 65 && e.keyCode <= 90 ? 3 : 0;
        // AltGr types what the layout has there; Windows' browsers report it as Ctrl+Alt too.
        var altGr = e.getModifierState && e.getModifierState('AltGraph');
        var c = _valmoro_key_char(kind, e.keyCode, text, e.shiftKey ? 1 : 0,
                                  e.ctrlKey && !altGr ? 1 : 0, e.altKey && !altGr ? 1 : 0);
        if (!c) return;
        // With Ctrl the browser keeps its own shortcuts (Ctrl+R, Ctrl+F...), but for the two
        // characters that roll and start autoplay.
        if (!e.ctrlKey || c === 13 || c === 32) e.preventDefault();
        P.push([1, -1, c]);
      });
      window.addEventListener('keyup', function(e) {
        if (P.onCommand(e)) return;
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
      // A resize, a turn of the phone and a change of zoom all lay the page out again.
      window.addEventListener('resize', P.layout);
      window.addEventListener('orientationchange', P.layout);
      // A change of zoom or of screen changes the density, which not every browser reports as a
      // resize: the page's size in device pixels tells, where the browser can watch it, and a
      // media query on the density where it cannot.
      if (window.ResizeObserver) {
        try {
          new ResizeObserver(function() { P.layout(); })
              .observe(document.documentElement, {box: 'device-pixel-content-box'});
        } catch (e) {
          // A browser without device pixel boxes: the media query alone.
        }
      }
      P.watchDensity();
    },

    onCommand: function(e) {
      return !ValmoroPage.dialog && (e.key === 'Enter' || e.key === ' ') &&
             e.target && e.target.classList && e.target.classList.contains('valmoro-command');
    },

    // A command's button pressed: the form becomes the active one, as a press into it makes it,
    // and the key's stroke joins the queue as the keyboard's would: its character, if it has
    // one, then its release.  So an Enter roll's flush drops it as it drops the key.
    command: function(id, key) {
      var P = ValmoroPage;
      if (P.dialog) return;
      P.push([5, id]);
      if (key === 13 || key === 32 || (key >= 48 && key <= 57)) P.push([1, -1, key]);
      P.push([2, -1, key, 0, 0, 0]);
    },

    // The density as a media query that fires once, when it changes; then one for the new one.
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

    // The row of command buttons under the machine, in the forms' own pixels: as wide as the
    // main form, this high, this far below what stands above it and between two buttons.
    commandHeight: 22,
    commandGap: 4,

    // Everything laid out at once for the browser's window as it is now, by the toolkit's rule
    // of fit (fit_export.cpp): the largest whole scale at which the machine, the pay table's place
    // beside it or below it, and the commands fit, as one group centred in the page.
    layout: function() {
      var P = ValmoroPage;
      var main = P.forms[P.order[0]];
      // Nothing is laid out before the machine is first shown: the forms and buttons made before
      // it would each ask the browser for a layout of their own, on the way to the first frame.
      if (!main || !P.shown) return;
      var dpr = window.devicePixelRatio || 1;
      // The layout viewport: on a phone the visual one may be zoomed out while it changes.
      var root = document.documentElement;
      var width = Math.floor(root.clientWidth * dpr), height = Math.floor(root.clientHeight * dpr);
      var side = P.forms[P.order[1]];
      var n = P.commands.length;
      var at = _valmoro_fit(width, height, main.w, main.h, side ? side.w : 0, side ? side.h : 0,
                            n ? main.w : 0, n ? P.commandHeight : 0, P.commandGap) >> 2;
      var fit = HEAP32.slice(at, at + 10);
      var s = fit[0];
      P.scale = s;
      P.side = fit[1] ? 'below' : 'right';
      // In device pixels: every pixel of a form is an s × s block of them, on whole pixels.
      var place = function(f, x, y) {
        // The canvas holds the form's own pixels, and the browser enlarges it unsmoothed
        // (image-rendering: pixelated) to s device pixels each: a whole number, on whole device
        // pixels, so that every pixel is an s × s block.  Laid out at its size in device pixels,
        // then shrunk by the density: a transform keeps the exact fraction that a layout of CSS
        // pixels would round (a third, at a density of 3).
        var st = f.canvas.style;
        st.width = f.w * s + 'px';
        st.height = f.h * s + 'px';
        st.transform = 'translate(' + x / dpr + 'px, ' + y / dpr + 'px) scale(' + 1 / dpr + ')';
        // Where it stands in CSS pixels, for what lies over it.
        f.box = {left: x / dpr, top: y / dpr, width: f.w * s / dpr, height: f.h * s / dpr};
        P.placed.forEach(function(tell) { tell(f); });
      };
      place(main, fit[4], fit[5]);
      for (var i = 1; i < P.order.length; ++i) {
        var f = P.forms[P.order[i]];
        // The pay table stands where the page keeps its place; any further form, on the plane
        // whose origin is the machine's corner.
        if (i === 1) place(f, fit[6], fit[7]);
        else place(f, fit[4] + f.left * s, fit[5] + f.top * s);
      }
      // The buttons share the row, each on whole device pixels.
      var gap = P.commandGap * s, rowWidth = main.w * s;
      var each = n ? Math.floor((rowWidth - gap * (n - 1)) / n) : 0;
      P.commands.forEach(function(c, k) {
        var st = c.button.style;
        c.button.hidden = false;
        st.left = (fit[8] + k * (each + gap)) / dpr + 'px';
        st.top = fit[9] / dpr + 'px';
        st.width = each / dpr + 'px';
        st.height = P.commandHeight * s / dpr + 'px';
        st.fontSize = 8 * s / dpr + 'px';
      });
      // What the page is laid out for, in sight of the tests: a change of density shows in
      // devicePixelRatio before the page has laid itself out again.
      document.documentElement.dataset.scale = String(s);
      document.documentElement.dataset.side = P.side;
      document.documentElement.dataset.density = String(dpr);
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
    var f = {canvas: canvas, ctx: canvas.getContext('2d', {alpha: false}), w: w, h: h, left: 0,
             top: 0, onTop: !!onTop, box: null};
    P.forms[id] = f;
    P.order.push(id);
    canvas.addEventListener('contextmenu', function(e) { e.preventDefault(); });
    canvas.addEventListener('pointerdown', function(e) {
      // No text selection, no middle-button scrolling, no mouse events made up after a touch.
      e.preventDefault();
      // A press into a form takes the keyboard from a command's button that had it.
      if (document.activeElement && document.activeElement.classList &&
          document.activeElement.classList.contains('valmoro-command')) {
        document.activeElement.blur();
      }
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

  valmoro_form_command__deps: ['$ValmoroPage'],
  valmoro_form_command: function(id, key, label, toggle) {
    var P = ValmoroPage;
    var button = document.createElement('button');
    button.type = 'button';
    button.className = 'valmoro-command';
    button.textContent = UTF8ToString(label);
    button.dataset.key = String(key);
    if (toggle) button.setAttribute('aria-pressed', 'false');
    button.hidden = true;  // until the page is laid out with the machine
    // A press of the mouse leaves the focus where it was, so that Enter goes on rolling; Tab
    // reaches the buttons for a keyboard.
    button.addEventListener('mousedown', function(e) { e.preventDefault(); });
    button.addEventListener('click', function() { P.command(id, key); });
    P.commands.push({button: button, id: id, key: key});
    document.body.appendChild(button);
    P.layout();
  },

  valmoro_form_command_on__deps: ['$ValmoroPage'],
  valmoro_form_command_on: function(id, key, on) {
    var value = on ? 'true' : 'false';
    ValmoroPage.commands.forEach(function(c) {
      if (c.id === id && c.key === key && c.button.getAttribute('aria-pressed') !== value) {
        c.button.setAttribute('aria-pressed', value);
      }
    });
  },

  valmoro_form_destroy__deps: ['$ValmoroPage'],
  valmoro_form_destroy: function(id) {
    var P = ValmoroPage;
    var f = P.forms[id];
    if (!f) return;
    f.canvas.remove();
    P.placed.forEach(function(tell) { tell(f); });
    delete P.forms[id];
    P.order = P.order.filter(function(other) { return other !== id; });
  },

  valmoro_form_show__deps: ['$ValmoroPage'],
  valmoro_form_show: function(id, visible) {
    var P = ValmoroPage;
    var f = P.forms[id];
    if (!f) return;
    f.canvas.hidden = !visible;
    if (!visible || id !== P.order[0] || P.shown) {
      P.placed.forEach(function(tell) { tell(f); });
      return;
    }
    // The machine's first showing: the page is laid out (which tells of every form), and the
    // loading screen goes.
    P.shown = true;
    P.layout();
    var loading = document.getElementById('valmoro-loading');
    if (loading) loading.remove();
    // Shown painted: the next frame the browser makes is the first with the whole machine.
    requestAnimationFrame(function() {
      P.firstFrame = performance.now();
      if (Module['valmoroShown']) Module['valmoroShown']();
      P.shownHooks.forEach(function(hook) { hook(); });
    });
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
    f.ctx.putImageData(new ImageData(pixels, f.w, f.h), 0, 0, x, y, w, h);
  },

  // The size of the page's file `path` (datamappe.js), -1 when there is none, -2 when it is a
  // folder: a path that other files lie under.
  valmoro_file_size: function(path) {
    var files = Module['valmoroFiles'], name = UTF8ToString(path);
    var bytes = files && files.get(name);
    if (bytes) return bytes.length;
    if (files) {
      for (var other of files.keys()) {
        if (other.startsWith(name + '/')) return -2;
      }
    }
    return -1;
  },

  valmoro_files_failure: function(out, size) {
    var words = Module['valmoroFilesFailure'];
    if (typeof words !== 'string') return -1;
    // Cut at a character, never inside one, where the words are longer than the room.
    while (lengthBytesUTF8(words) >= size) words = words.slice(0, -1);
    return stringToUTF8(words, out, size);
  },

  valmoro_file_read: function(path, out) {
    var bytes = Module['valmoroFiles'].get(UTF8ToString(path));
    if (bytes) HEAPU8.set(bytes, out);
  },

  // The player's settings in the browser's storage, each under the game's name.  Storage may be
  // missing, blocked or full, and then throws: that is a setting not kept, never the game's end.
  valmoro_setting_read: function(name, out, size) {
    var value;
    try {
      value = window.localStorage.getItem('valmoro-' + UTF8ToString(name));
    } catch (e) {
      return -1;
    }
    if (typeof value !== 'string' || lengthBytesUTF8(value) >= size) return -1;
    return stringToUTF8(value, out, size);
  },

  valmoro_setting_write: function(name, value) {
    try {
      window.localStorage.setItem('valmoro-' + UTF8ToString(name), UTF8ToString(value));
    } catch (e) {
      // Not kept: the choice holds until the page closes.
    }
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
      var loading = document.getElementById('valmoro-loading');
      if (loading) loading.remove();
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

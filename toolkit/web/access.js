// access.js — the page as a screen reader hears it: over each form's canvas a region that
// mirrors its controls in words and real buttons, and a polite live region for announcements.
//
// The program tells the words (page.h: valmoro_control_text); nothing here reads pixels.  Each
// form that has words gets a region laid exactly over its canvas, shown and hidden with it:
//  - its name is the first line of its bottom control's words (the ground the others lie on: the
//    machine's frame, the pay table's one picture), as its heading; that control's further lines
//    are a list; the first form's region is the page's main part, its heading the page's first;
//  - every other picture with words is an image named by them, every button a <button> named by
//    them, at the control's own place, in reading order (from the top, then from the left); the
//    words themselves never show, only a focused button's outline does;
//  - a button's activation (a screen reader's click, or a DOM click) queues what a mouse's left
//    click at the control's centre queues, through the page's own queue; its presses carry
//    times of their own, a minute apart, so that no two activations make a double click.
// A form that takes its own keys (valmoro_form_keys: the machine) holds its controls in an
// application inside its region, named as the form and described by the words of its keys.
// The page has it from the start (index.html's #valmoro-machine, focused as the page is read,
// so that a screen reader reading the page comes to it there and switches to its focus mode,
// passing every key to the game); without one, the application is made here and takes the
// keyboard as its form first shows.  The heading and the page stay there to be read in browse
// mode, Tab leading out to the page's buttons.
// A form shown beside the first one, which keeps the keyboard, has its rows said as it shows (the
// pay table on F1), as a player who sees it takes them in at a glance.
// The regions let every pointer through to the canvases, so the mouse and touch play as before,
// and their buttons are not in the Tab order, as the keys already do all they do.  From the
// page (library.js) this uses ValmoroPage.forms[id] (its canvas, size, box and onTop),
// ValmoroPage.placed, ValmoroPage.push and ValmoroPage.dialog.
'use strict';

var ValmoroAccessLibrary = {
  $ValmoroAccess__deps: ['$ValmoroPage'],
  $ValmoroAccess: {
    forms: {},   // id -> {region, heading, list, controls: index -> {el, role, x, y, w, h},
                 //        page: the page's form (ValmoroPage.forms[id]), holder: what holds
                 //        the controls (the region, or its application), shown: as last placed}
    keys: {},    // id -> the words of the keys of a form that takes its own
    live: null,  // the polite live region
    pressTime: 0x80000000,

    // The page's styles for what this file makes, once.
    style: function() {
      if (document.getElementById('valmoro-access-style')) return;
      var s = document.createElement('style');
      s.id = 'valmoro-access-style';
      s.textContent =
          '.valmoro-access { position: absolute; margin: 0; padding: 0; pointer-events: none; }\n' +
          '.valmoro-access[hidden] { display: none; }\n' +
          '.valmoro-access > * { position: absolute; box-sizing: border-box; margin: 0; ' +
          'padding: 0; border: 0; background: transparent; }\n' +
          '.valmoro-app { left: 0; top: 0; width: 100%; height: 100%; }\n' +
          '.valmoro-app > * { position: absolute; box-sizing: border-box; margin: 0; ' +
          'padding: 0; border: 0; background: transparent; }\n' +
          '.valmoro-access > :focus-visible, .valmoro-app > :focus-visible { ' +
          'outline: 2px solid #ffd23c; outline-offset: -2px; }\n' +
          // The machine itself shows where the keys go: the application draws no ring of its own.
          '.valmoro-access > .valmoro-app:focus { outline: none; }\n' +
          // Words that are only heard: nothing of them shows, nor has a colour to be checked.
          '.valmoro-access > :is(h1, h2, ul, p), .valmoro-live { position: absolute; width: 1px; ' +
          'height: 1px; overflow: hidden; clip-path: inset(50%); white-space: nowrap; ' +
          'list-style: none; }\n';
      document.head.appendChild(s);
    },

    ensureLive: function() {
      var A = ValmoroAccess;
      if (A.live) return A.live;
      A.style();
      // Made at once with the first form, empty: a live region must be in the page before the
      // words it is to say.
      var live = document.createElement('div');
      live.className = 'valmoro-live';
      live.setAttribute('role', 'status');
      live.setAttribute('aria-live', 'polite');
      live.setAttribute('aria-atomic', 'true');
      document.body.appendChild(live);
      A.live = live;
      return live;
    },

    // The region of form `id`, made on its first words.
    form: function(id) {
      var A = ValmoroAccess;
      if (A.forms[id]) return A.forms[id];
      var page = ValmoroPage.forms[id];
      if (!page) return null;
      A.style();
      A.ensureLive();
      // The main form comes first and speaks first.
      var first = Object.keys(A.forms).length === 0;
      var keyed = A.keys[id] !== undefined;
      // The page's own application (index.html), which has had the keyboard since the page was
      // read: a screen reader that came to it then is in its focus mode there, and stays so.
      var ready = first && keyed && document.getElementById('valmoro-machine');
      var region, heading, holder, keys;
      if (ready) {
        region = ready;
        heading = region.querySelector('h1');
        holder = region.querySelector('[role=application]');
        keys = region.querySelector('p');
      } else {
        region = document.createElement(first ? 'main' : 'section');
        heading = document.createElement(first ? 'h1' : 'h2');
        heading.id = 'valmoro-access-' + id;
        region.setAttribute('aria-labelledby', heading.id);
        region.append(heading);
        holder = region;
        if (keyed) {
          holder = document.createElement('div');
          holder.setAttribute('role', 'application');
          holder.tabIndex = 0;
          holder.setAttribute('aria-labelledby', heading.id);
          keys = document.createElement('p');
          keys.id = 'valmoro-keys-' + id;
          holder.setAttribute('aria-describedby', keys.id);
          region.append(holder, keys);
        }
        page.canvas.after(region);
      }
      region.className = 'valmoro-access';
      region.dataset.form = page.canvas.id;
      if (keys) {
        var words = A.keys[id];
        A.afterLoad(!!ready, function() { keys.textContent = words; });
      }
      if (holder !== region) holder.className = 'valmoro-app';
      // The region speaks for the canvas, which itself has nothing to say.
      page.canvas.setAttribute('aria-hidden', 'true');
      var a = {region: region, heading: heading, list: null, controls: {}, page: page,
               holder: holder, shown: false, ready: !!ready};
      A.forms[id] = a;
      if (!A.watching) {
        A.watching = true;
        ValmoroPage.placed.push(function(f) {
          for (var k in A.forms) {
            if (A.forms[k].page === f) A.place(A.forms[k]);
          }
        });
      }
      A.place(a);
      return a;
    },

    // Lays a region over its canvas, where the page has laid the canvas out (library.js).
    place: function(a) {
      var c = a.page.canvas;
      if (!c.isConnected) {
        a.region.remove();
        return;
      }
      var box = a.page.box;
      var was = a.shown;
      var hidden = c.hidden || !box;
      // The page's own application keeps the keyboard until its form first shows: hidden, it
      // would lose it.
      if (hidden && a.ready && !was) return;
      a.region.hidden = hidden;
      a.shown = !hidden;
      if (!a.shown) return;
      var st = a.region.style;
      st.left = box.left + 'px';
      st.top = box.top + 'px';
      st.width = box.width + 'px';
      st.height = box.height + 'px';
      st.zIndex = a.page.onTop ? '2' : '1';
      if (was) return;
      // The keyboard from the start, where nothing else of the page has taken it.
      var active = document.activeElement;
      if (a.holder !== a.region && (!active || active === document.body)) {
        a.holder.focus({preventScroll: true});
      }
      if (a.page !== ValmoroPage.forms[ValmoroPage.order[0]] && a.list) {
        var text = a.heading.textContent + '.';
        for (var li = a.list.firstChild; li; li = li.nextSibling) text += ' ' + li.textContent + '.';
        ValmoroAccess.say(text);
      }
    },

    // Where a rectangle of the form's pixels lies in its region, in per cent.
    at: function(a, el, x, y, w, h) {
      var st = el.style;
      var f = a.page;
      st.left = 100 * x / f.w + '%';
      st.top = 100 * y / f.h + '%';
      st.width = 100 * w / f.w + '%';
      st.height = 100 * h / f.h + '%';
    },

    // The ground's words: the region's name, then a list of its further lines.
    ground: function(a, text) {
      var lines = text.split('\n');
      ValmoroAccess.afterLoad(a.ready, function() { a.heading.textContent = lines[0]; });
      var rest = lines.slice(1).filter(function(line) { return line !== ''; });
      if (!rest.length) {
        if (a.list) a.list.remove();
        a.list = null;
        return;
      }
      if (!a.list) {
        a.list = document.createElement('ul');
        a.list.setAttribute('role', 'list');  // kept a list without its bullets, in every browser
        a.heading.after(a.list);
      }
      a.list.replaceChildren.apply(a.list, rest.map(function(line) {
        var li = document.createElement('li');
        li.textContent = line;
        return li;
      }));
    },

    // Runs fn now, or, for the page's own application until the browser has told the page
    // loaded, after that: its name and description changed before then reach a screen reader
    // ahead of the page's end of loading, and Orca then takes the application for a page of
    // its own, read in browse mode.  The browser tells of the load with the first frame drawn
    // after the page's load event; what fn changes goes with a frame after that one.
    afterLoad: function(own, fn) {
      var A = ValmoroAccess;
      if (!own || A.loadTold) {
        fn();
        return;
      }
      A.afterLoadQueue = A.afterLoadQueue || [];
      A.afterLoadQueue.push(fn);
      if (A.afterLoadQueue.length > 1) return;
      var told = function() {
        requestAnimationFrame(function() {
          requestAnimationFrame(function() {
            setTimeout(function() {
              A.loadTold = true;
              A.afterLoadQueue.splice(0).forEach(function(f) { f(); });
            }, 0);
          });
        });
      };
      if (document.readyState === 'complete') {
        told();
      } else {
        window.addEventListener('load', told, {once: true});
      }
    },

    // Says `text` politely: a new paragraph each time, so that words said twice in a row are
    // said again.
    say: function(text) {
      var p = document.createElement('p');
      p.textContent = text;
      ValmoroAccess.ensureLive().replaceChildren(p);
    },

    // A mouse's left click at the centre of control `c` of form `id`, as the canvas queues it.
    click: function(id, c) {
      var P = ValmoroPage, A = ValmoroAccess;
      if (P.dialog) return;
      var x = c.x + (c.w >> 1), y = c.y + (c.h >> 1);
      A.pressTime = (A.pressTime + 60000) >>> 0;
      P.push([5, id]);
      P.push([3, id, x, y, 0, A.pressTime | 0, 0, 0, 0]);
      P.push([4, id, x, y, 0]);
    },

    // A control of the mirror: made on its first words, renamed on later ones.
    control: function(id, index, role, x, y, w, h, text) {
      var A = ValmoroAccess;
      var a = A.form(id);
      if (!a) return;
      if (index === 0) {
        A.ground(a, text);
        return;
      }
      var c = a.controls[index];
      if (!c) {
        c = {role: role, x: x, y: y, w: w, h: h};
        if (role === 2) {
          c.el = document.createElement('button');
          c.el.type = 'button';
          c.el.tabIndex = -1;
          c.el.addEventListener('click', function() { A.click(id, c); });
        } else {
          c.el = document.createElement('div');
          c.el.setAttribute('role', 'img');
        }
        A.at(a, c.el, x, y, w, h);
        a.controls[index] = c;
        // In reading order: before the first control that lies lower, or level and further right.
        var next = null;
        for (var k in a.controls) {
          var o = a.controls[k];
          if (o === c || !o.el.isConnected) continue;
          if ((o.y > y || (o.y === y && o.x > x)) &&
              (!next || o.y < next.y || (o.y === next.y && o.x < next.x))) {
            next = o;
          }
        }
        a.holder.insertBefore(c.el, next ? next.el : null);
      }
      c.el.setAttribute('aria-label', text);
    },
  },

  valmoro_control_text__deps: ['$ValmoroAccess'],
  valmoro_control_text: function(id, index, role, x, y, w, h, text) {
    ValmoroAccess.control(id, index, role, x, y, w, h, UTF8ToString(text));
  },

  valmoro_form_keys__deps: ['$ValmoroAccess'],
  valmoro_form_keys: function(id, keys) {
    ValmoroAccess.keys[id] = UTF8ToString(keys);
  },

  valmoro_announce__deps: ['$ValmoroAccess'],
  valmoro_announce: function(text) {
    ValmoroAccess.say(UTF8ToString(text));
  },
};

mergeInto(LibraryManager.library, ValmoroAccessLibrary);

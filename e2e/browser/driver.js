// driver.js — drives one headless Chromium for the browser tests: one JSON command a line on
// stdin, one JSON answer a line on stdout.  Debian's chromium is used; nothing is downloaded.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { chromium } = require('playwright-core');

let browser = null;
let context = null;
let page = null;
let profile = null;  // the folder of a persistent context's profile, removed with it
let console_ = [];  // what the page wrote to its console, and its uncaught errors
let cdp = null;  // the DevTools protocol session of the page, once asked for

const launchOptions = {
  executablePath: process.env.VALMORO_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
};

async function closeContext() {
  if (context) await context.close();
  context = null;
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
  profile = null;
}

// A fresh tab in a context of its own; `persistent` gives it a profile on disk as a player's
// browser has, not an incognito one (a page cannot be installed from incognito), `noWorkers`
// one that registers no service worker, as a browser without them, and `initScript` a script
// run before the page's own.
async function open(args) {
  await closeContext();
  const options = {
    viewport: { width: args.width || 800, height: args.height || 600 },
    deviceScaleFactor: args.scale || 1,
    hasTouch: !!args.touch,
    isMobile: !!args.mobile,
    serviceWorkers: args.noWorkers ? 'block' : 'allow',
  };
  if (args.persistent) {
    profile = fs.mkdtempSync(path.join(os.tmpdir(), 'valmoro-profile-'));
    context = await chromium.launchPersistentContext(profile, { ...launchOptions, ...options });
    page = context.pages()[0] || await context.newPage();
  } else {
    context = await browser.newContext(options);
    page = await context.newPage();
  }
  // A script of the test's own that runs in the page before the page's scripts (a tap on its
  // audio, say), in every frame and after every reload.
  if (args.initScript) await context.addInitScript({ content: args.initScript });
  cdp = null;
  console_ = [];
  page.on('console', (m) => console_.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', (e) => console_.push({ type: 'pageerror', text: String(e && e.stack || e) }));
  return {};
}

// A form's canvas as its pixels, RGBA, base64: the form's own pixels, one each, as the canvas
// holds them, or without `formPixels` enlarged to the page's scale as blocks of scale × scale (the
// browser shows them so; Scaled in test_web.py holds the screen against this).
async function canvas(args) {
  return page.evaluate(([id, formPixels]) => {
    const c = document.getElementById(id);
    if (!c) return null;
    const scale = Number(document.documentElement.dataset.scale || 1);
    // Read through a canvas of the driver's own, made for reading, so that the page's canvases
    // stay as the game made them.
    if (!window.__valmoroReader) {
      window.__valmoroReader = document.createElement('canvas')
                                   .getContext('2d', { willReadFrequently: true });
    }
    const r = window.__valmoroReader;
    const step = formPixels ? 1 : scale;
    const w = c.width * step, h = c.height * step;
    r.canvas.width = w;
    r.canvas.height = h;
    r.imageSmoothingEnabled = false;
    r.drawImage(c, 0, 0, c.width, c.height, 0, 0, w, h);
    const d = r.getImageData(0, 0, w, h).data;
    let s = '';
    for (let i = 0; i < d.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
    }
    return { width: w, height: h, data: btoa(s), scale: scale, step: step };
  }, [args.id, !!args.formPixels]);
}

// Where a form's canvas stands, in CSS pixels, whether it is shown and on top, and the scale and
// the density the page last laid it out for (next to the density the browser has now).
async function form(args) {
  return page.evaluate((id) => {
    const c = document.getElementById(id);
    if (!c) return null;
    const r = c.getBoundingClientRect();
    const style = getComputedStyle(c);
    return { left: r.left, top: r.top, width: r.width, height: r.height, hidden: c.hidden,
             zIndex: Number(style.zIndex), rendering: style.imageRendering,
             dpr: window.devicePixelRatio,
             scale: Number(document.documentElement.dataset.scale || 0),
             laidOutFor: Number(document.documentElement.dataset.density || 0) };
  }, args.id);
}

// The page's accessibility tree as Chromium gives it to a screen reader: its nodes that are not
// ignored, each with its parent, children, role, name, pressed state (a toggle's: "true" or
// "false"; null for others) and the DOM node behind it.
async function axtree() {
  if (!cdp) cdp = await context.newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  const pressed = (n) => {
    const p = (n.properties || []).find((q) => q.name === 'pressed');
    return p && p.value ? String(p.value.value) : null;
  };
  return nodes.filter((n) => !n.ignored).map((n) => ({
    id: n.nodeId, parent: n.parentId || null, role: (n.role && n.role.value) || '',
    name: (n.name && n.name.value) || '', dom: n.backendDOMNodeId || null,
    description: (n.description && n.description.value) || '',
    pressed: pressed(n), children: n.childIds || [] }));
}

// Activates the element behind a node of that tree as assistive technology does: a click on it.
async function axclick(args) {
  if (!cdp) cdp = await context.newCDPSession(page);
  const { object } = await cdp.send('DOM.resolveNode', { backendNodeId: args.dom });
  await cdp.send('Runtime.callFunctionOn', { objectId: object.objectId,
                                             functionDeclaration: 'function() { this.click(); }' });
  await cdp.send('Runtime.releaseObject', { objectId: object.objectId });
  return {};
}

const commands = {
  open,
  axtree,
  axclick,
  canvas,
  form,
  // `waitUntil` 'commit' returns as soon as the page has begun to arrive: a page whose files
  // never come has no load event to wait for.
  async goto(args) {
    await page.goto(args.url, { waitUntil: args.waitUntil || 'load' });
    return {};
  },
  // The tab's clock made the test's ('install', before the page loads; it runs on as a clock
  // does), then moved on by `ms` at once: the page's timers due by then fire, with no wait.
  async clock(args) {
    if (args.action === 'install') await page.clock.install();
    else await page.clock.fastForward(args.ms);
    return {};
  },
  async reload() {
    await page.reload({ waitUntil: 'load' });
    return {};
  },
  async viewport(args) {
    await page.setViewportSize({ width: args.width, height: args.height });
    return {};
  },
  async key(args) {
    const k = page.keyboard;
    if (args.action === 'down') await k.down(args.key);
    else if (args.action === 'up') await k.up(args.key);
    else await k.press(args.key, { delay: args.delay || 0 });
    return {};
  },
  async mouse(args) {
    const m = page.mouse;
    if (args.action === 'move') await m.move(args.x, args.y);
    else if (args.action === 'down') await m.down({ button: args.button || 'left' });
    else if (args.action === 'up') await m.up({ button: args.button || 'left' });
    else if (args.action === 'click') {
      await m.click(args.x, args.y, { button: args.button || 'left',
                                       clickCount: args.count || 1, delay: args.delay || 0 });
    } else if (args.action === 'dblclick') {
      await m.dblclick(args.x, args.y, { button: args.button || 'left' });
    }
    return {};
  },
  async tap(args) {
    await page.touchscreen.tap(args.x, args.y);
    return {};
  },
  async screenshot(args) {
    const png = await page.screenshot({ clip: args.clip, scale: 'device',
                                        animations: 'disabled', caret: 'initial' });
    return { png: png.toString('base64') };
  },
  async evaluate(args) {
    return { value: await page.evaluate(args.expression) };
  },
  // The network taken away from the tab (and given back).
  async offline(args) {
    await context.setOffline(!!args.offline);
    return {};
  },
  // One call of the DevTools protocol on the tab: its result as the protocol gives it.
  async cdp(args) {
    if (!cdp) cdp = await context.newCDPSession(page);
    return await cdp.send(args.method, args.params || {});
  },
  async console() {
    return { messages: console_ };
  },
  async url() {
    return { url: page.url() };
  },
};

async function main() {
  browser = await chromium.launch(launchOptions);
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    let answer;
    try {
      const { command, args } = JSON.parse(line);
      if (!commands[command]) throw new Error(`unknown command ${command}`);
      answer = { ok: true, result: await commands[command](args || {}) };
    } catch (e) {
      answer = { ok: false, error: String(e && e.stack || e) };
    }
    process.stdout.write(JSON.stringify(answer) + '\n');
  }
  await closeContext();
  await browser.close();
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});

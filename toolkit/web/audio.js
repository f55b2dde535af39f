// audio.js — the program's sounds in the page: its own clips (sound_export.cpp) made once, in
// the page's spare moments, and played through Web Audio the moment the game asks.
//
// Browsers let a page sound only after the player's first tap or key, so the audio context is
// made on that gesture (the first roll is one), never before: a sound asked for while there is
// none, or while the browser holds it suspended, is dropped, not kept for later.  Nothing here
// ever waits or throws into the game: a browser without Web Audio, or whose audio fails, gives
// a silent page that plays as ever.
'use strict';

var ValmoroAudioLibrary = {
  $ValmoroAudio__postset: 'ValmoroAudio.listen();',
  $ValmoroAudio__deps: ['$ValmoroPage', 'valmoro_sound_make', 'valmoro_sound_count'],
  $ValmoroAudio: {
    // The rate the samples are made at, and the context's.
    rate: 48000,
    // Seconds the device may take to play what is made: 0, the least it can.
    latency: 0,
    slots: 0,        // how many clips the program makes: from the program
    context: null,
    broken: false,    // no Web Audio, or it failed: silent from then on
    wanted: false,    // the game has sound on and asked for it to be ready
    gestured: false,  // the player has tapped or pressed a key in the page
    starting: false,  // the context is being resumed for a gesture: its sounds go with it
    buffers: [],      // by slot, as they are made
    input: null,      // where every sound goes: the mix's level, the limiter, the speakers
    mix: null,        // the mix's level, which is the input
    voices: [],       // sounds playing: {source, gain}
    loops: {},        // by slot, the loops while they sound: {source, gain}
    loopLevels: {},   // by slot, how loud the game last asked each loop to be, heard or not

    // The gestures that let a page sound.  A touch lets it only as the finger lifts.
    listen: function() {
      var A = ValmoroAudio;
      var gesture = function(e) {
        if (!e.isTrusted || (e.type === 'pointerdown' && e.pointerType === 'touch')) return;
        A.gestured = true;
        A.wake();
      };
      ['keydown', 'pointerdown', 'pointerup', 'touchend', 'click'].forEach(function(type) {
        window.addEventListener(type, gesture, {capture: true, passive: true});
      });
      // The browser's audio and every sound's samples get ready once the machine is on the
      // screen, whether sound is on or not: so that the page sounds the moment the player
      // turns it on.
      ValmoroPage.shownHooks.push(function() {
        setTimeout(A.warm, 0);
        A.makeAll();
      });
    },

    // The context made once sound is wanted and the player has let the page sound; resumed
    // where the browser suspended it.
    wake: function() {
      var A = ValmoroAudio;
      if (!A.wanted || !A.gestured || A.broken || A.starting) return;
      // A key the browser does not count as a gesture (Escape) cannot start a context.
      if (navigator.userActivation && !navigator.userActivation.hasBeenActive) return;
      try {
        if (!A.context) {
          var Context = window.AudioContext || window.webkitAudioContext;
          if (!Context) {
            A.broken = true;
            return;
          }
          // The lowest latency the device allows, so that the sound goes out with its frame; at
          // the samples' own rate, which the browser converts to the device's as a whole
          // (where it cannot, at the device's, each sound converted as it plays).
          try {
            A.context = new Context({latencyHint: A.latency, sampleRate: A.rate});
          } catch (e) {
            A.context = new Context({latencyHint: A.latency});
          }
          A.input = A.limiter(A.context);
        }
        var c = A.context;
        if (c.state === 'closed') return;
        if (c.state !== 'running') {
          A.starting = true;
          c.resume().then(function() { A.starting = false; },
                          function() { A.starting = false; });
        }
        // Loops asked for before the page was let sound (a touch lets it only as the finger
        // lifts, after the game may have started one) sound from now on: a loop is how things
        // are, not a sound of a moment gone by.
        Object.keys(A.loopLevels).forEach(function(slot) {
          A.setLoop(+slot, A.loopLevels[slot]);
        });
      } catch (e) {
        A.silent();
      }
    },

    // The browser's first audio context of a page starts its audio service, some tens of
    // milliseconds on the page's thread; asking which devices there are starts it off that
    // thread, so that the first gesture's context costs a frame nothing.
    warm: function() {
      try {
        var devices = navigator.mediaDevices;
        if (devices && devices.enumerateDevices) devices.enumerateDevices().catch(function() {});
      } catch (e) {
        // No such thing: the first gesture pays for it.
      }
    },

    // No Web Audio after all: nothing more is tried, and the game plays on silent.
    silent: function() {
      var A = ValmoroAudio;
      A.broken = true;
      A.voices = [];
      A.loops = {};
      if (A.context) {
        try {
          A.context.close().catch(function() {});
        } catch (e) {
          // Already gone.
        }
      }
      A.context = null;
      A.input = A.mix = null;
    },

    // The mix's level.  A touch-first device (a coarse pointer: a phone, a tablet) is heard on
    // its own small speaker at arm's length, and is mixed 5 dB louder, as portable games are;
    // the limiter holds its peaks under the same ceiling.
    coarseGainDb: 5,
    level: function() {
      var coarse = false;
      try {
        coarse = !!(window.matchMedia && window.matchMedia('(pointer: coarse)').matches);
      } catch (e) {
        // No media queries: a desktop's level.
      }
      return coarse ? Math.pow(10, ValmoroAudio.coarseGainDb / 20) : 1;
    },

    // The most the mix puts out: 2.5 dB under full scale, so that the wave a device draws
    // between the samples stays 1 dB under it (the desktop's mixer holds 1.5 dB by looking
    // ahead and between the samples, sound.h; a clip of each sample alone needs the dB more).
    ceiling: 0.75,

    // Where every sound goes: the mix's level, then the limiter, then the speakers.  The
    // limiter is a soft clip of each sample, which adds no delay: below 0.6 the sum passes as it
    // is (every sound alone is below), above it bends towards the ceiling and never reaches it,
    // so that sounds that meet are never cut flat.  (A limiter that looks ahead, run as an audio
    // worklet, made Chromium play every sound some milliseconds later, and the sounds' timing
    // matters more here.)
    limiter: function(c) {
      var A = ValmoroAudio;
      var mix = c.createGain();
      mix.gain.value = A.level();
      var shaper = c.createWaveShaper();
      var n = 8193, curve = new Float32Array(n), knee = 0.6, room = A.ceiling - knee;
      for (var i = 0; i < n; ++i) {
        var x = 8 * i / (n - 1) - 4, m = Math.abs(x);  // the curve spans -4 to 4, quartered below
        var y = m <= knee ? m : knee + room * Math.tanh((m - knee) / room);
        curve[i] = x < 0 ? -y : y;
      }
      shaper.curve = curve;
      shaper.oversample = 'none';
      var quarter = c.createGain();
      quarter.gain.value = 0.25;
      mix.connect(quarter);
      quarter.connect(shaper);
      shaper.connect(c.destination);
      A.mix = mix;
      try {
        var coarse = window.matchMedia && window.matchMedia('(pointer: coarse)');
        if (coarse && coarse.addEventListener) {
          coarse.addEventListener('change', function() { mix.gain.value = A.level(); });
        }
      } catch (e) {
        // The level stays as it was made.
      }
      return mix;
    },

    // Whether a sound asked for now is heard: only from a running context, or one the player's
    // gesture is starting this moment.
    live: function() {
      var A = ValmoroAudio, c = A.context;
      return !!c && !A.broken && (c.state === 'running' || A.starting);
    },

    // Sound on: the context is made at the first gesture, or now if that is past.
    prepare: function() {
      var A = ValmoroAudio;
      A.wanted = true;
      A.wake();
    },

    // The samples of slot `slot` in a buffer of its own, made now if they are not yet; null
    // where the browser cannot hold them.  A context is not needed for that.
    buffer: function(slot) {
      var A = ValmoroAudio;
      if (!(slot >= 0 && slot < A.slots)) return null;
      if (A.buffers[slot] || A.broken) return A.buffers[slot] || null;
      try {
        var at = _valmoro_sound_make(slot, A.rate) >> 2;
        var start = HEAP32[at], length = HEAP32[at + 1];
        var buffer = new AudioBuffer({length: Math.max(length, 1), numberOfChannels: 1,
                                      sampleRate: A.rate});
        buffer.copyToChannel(HEAPF32.subarray(start >> 2, (start >> 2) + length), 0);
        A.buffers[slot] = buffer;
        return buffer;
      } catch (e) {
        A.silent();
        return null;
      }
    },

    // Every clip made, one a task, in the program's order, so that none holds up a frame or a
    // key for long (the largest of a game's may take some tens of milliseconds).
    makeAll: function() {
      var A = ValmoroAudio;
      if (typeof AudioBuffer !== 'function') {
        A.broken = true;
        return;
      }
      try {
        A.slots = _valmoro_sound_count();
      } catch (e) {
        A.broken = true;
        return;
      }
      var slot = 0;
      var next = function() {
        while (slot < A.slots && A.buffers[slot]) ++slot;
        if (slot >= A.slots || !A.buffer(slot)) return;
        setTimeout(next, 0);
      };
      setTimeout(next, 0);
    },

    voice: function(buffer, loop) {
      var A = ValmoroAudio, c = A.context;
      var source = c.createBufferSource();
      source.buffer = buffer;
      source.loop = loop;
      var gain = c.createGain();
      source.connect(gain);
      gain.connect(A.input);
      return {source: source, gain: gain};
    },

    // Fades a voice out within 5 ms and lets it go: no click where it is cut short.
    fade: function(v) {
      var t = ValmoroAudio.context.currentTime;
      v.gain.gain.cancelScheduledValues(t);
      v.gain.gain.setValueAtTime(v.gain.gain.value, t);
      v.gain.gain.linearRampToValueAtTime(0, t + 0.005);
      v.source.stop(t + 0.006);
    },

    // Clip `slot` at once, `level` times as loud and `pitch` times as fast as made.
    play: function(slot, level, pitch) {
      var A = ValmoroAudio;
      if (!A.live()) return;
      // Asked for before its turn came: the smaller sounds take well under a millisecond.
      var buffer = A.buffer(slot);
      if (!buffer) return;
      try {
        var v = A.voice(buffer, false);
        v.gain.gain.value = isFinite(level) ? Math.max(0, level) : 0;
        v.source.playbackRate.value = isFinite(pitch) ? Math.min(2, Math.max(0.5, pitch)) : 1;
        v.source.onended = function() {
          A.voices = A.voices.filter(function(other) { return other !== v; });
          v.gain.disconnect();
        };
        // At most sixteen at once, as on the desktop: the oldest gives way.
        if (A.voices.length >= 16) A.fade(A.voices.shift());
        A.voices.push(v);
        v.source.start();
      } catch (e) {
        A.silent();
      }
    },

    // A loop follows the level the game asks for within 5 ms, so that nothing clicks; it loops
    // seamlessly, and goes at a level of 0.
    setLoop: function(slot, level) {
      var A = ValmoroAudio;
      if (level > 0) {
        A.loopLevels[slot] = level;
      } else {
        delete A.loopLevels[slot];
      }
      var loop = A.loops[slot];
      if (!loop && (!(level > 0) || !A.live() || !A.buffer(slot))) return;
      try {
        var c = A.context, t = c.currentTime;
        if (!loop) {
          loop = A.loops[slot] = A.voice(A.buffer(slot), true);
          loop.gain.gain.setValueAtTime(0, t);
          loop.source.start(t);
        }
        if (!(level > 0)) {
          A.fade(loop);
          delete A.loops[slot];
          return;
        }
        var g = loop.gain.gain;
        g.cancelScheduledValues(t);
        g.setValueAtTime(g.value, t);
        g.linearRampToValueAtTime(level, t + 0.005);
      } catch (e) {
        A.silent();
      }
    },

    silence: function() {
      var A = ValmoroAudio;
      A.loopLevels = {};
      if (!A.context) return;
      try {
        A.voices.forEach(A.fade);
        Object.keys(A.loops).forEach(function(slot) { A.fade(A.loops[slot]); });
      } catch (e) {
        A.silent();
      }
      A.voices = [];
      A.loops = {};
    },
  },

  valmoro_sound_prepare__deps: ['$ValmoroAudio'],
  valmoro_sound_prepare: function() { ValmoroAudio.prepare(); },
  valmoro_sound_play__deps: ['$ValmoroAudio'],
  valmoro_sound_play: function(slot, level, pitch) { ValmoroAudio.play(slot, level, pitch); },
  valmoro_sound_loop__deps: ['$ValmoroAudio'],
  valmoro_sound_loop: function(slot, level) { ValmoroAudio.setLoop(slot, level); },
  valmoro_sound_silence__deps: ['$ValmoroAudio'],
  valmoro_sound_silence: function() { ValmoroAudio.silence(); },
};

mergeInto(LibraryManager.library, ValmoroAudioLibrary);

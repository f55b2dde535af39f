// datamappe.js — before the program starts, the data folder packed beside the page
// (Datamappe.pack, see ports/web/pack_data.py) is unpacked into Module.valmoroFiles, a map from
// each file's path (/Datamappe/...) to its bytes, where the toolkit reads the game's bitmaps
// (library.js: valmoro_file_size).  A file the pack does not hold stays missing, and the game
// says which.
//
// A pack that did not come whole (the host's error, no answer, cut short or damaged: every file
// has its size and checksum in the pack's head) is no file of the game's to name: its reason, in
// the page's words (Module.valmoroFailureText) where the page gives them, is
// Module.valmoroFilesFailure, which the program shows in place of a picture's message.
//
// The page starts the download itself, with the program's (Module.valmoroData: a promise of the
// pack's bytes that fails with {why}); a page that does not is served here.
var valmoroPack = 'Datamappe.pack';

function valmoroFetchData() {
  return fetch(valmoroPack).then(function(r) {
    if (!r.ok) throw {why: r.status};
    return r.arrayBuffer().catch(function() { throw {why: 'damaged'}; });
  }, function() { throw {why: 'connection'}; });
}

var valmoroCrcTable = null;
function valmoroCrc32(bytes) {
  if (!valmoroCrcTable) {
    valmoroCrcTable = new Int32Array(256);
    for (var n = 0; n < 256; ++n) {
      var c = n;
      for (var k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
      valmoroCrcTable[n] = c;
    }
  }
  var crc = -1;
  for (var i = 0; i < bytes.length; ++i) crc = valmoroCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >>> 8);
  return (crc ^ -1) >>> 0;
}

// The pack's files as [name, bytes], or null where the pack is not one, is cut short or longer,
// or a file's bytes are not what the pack's head says.
function valmoroUnpack(buffer) {
  var bytes = new Uint8Array(buffer);
  var magic = 'VALMORO-DATA 2\n';
  var head = '';
  for (var i = 0; i < bytes.length && i < 65536; ++i) {
    head += String.fromCharCode(bytes[i]);
    if (head.endsWith('\n\n')) break;
  }
  if (!head.startsWith(magic) || !head.endsWith('\n\n')) return null;
  var files = [], at = head.length;
  var lines = head.slice(magic.length, -2).split('\n');
  for (var l = 0; l < lines.length; ++l) {
    var m = /^(\d+) ([0-9a-f]{8}) (.+)$/.exec(lines[l]);
    if (!m) return null;
    var size = parseInt(m[1], 10);
    if (at + size > bytes.length) return null;
    var data = bytes.subarray(at, at + size);
    if (valmoroCrc32(data) !== parseInt(m[2], 16)) return null;
    files.push([m[3], data]);
    at += size;
  }
  return at === bytes.length ? files : null;
}

Module['valmoroFiles'] = new Map();
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function() {
  addRunDependency('Datamappe');
  var failed = function(e) {
    var why = e && e.why !== undefined ? e.why : 'damaged';
    var words = Module['valmoroFailureText'];
    Module['valmoroFilesFailure'] =
        words ? words(valmoroPack, why) : valmoroPack + ': ' + String(why);
  };
  (Module['valmoroData'] || valmoroFetchData())
    .then(function(buffer) {
      var files = valmoroUnpack(buffer);
      if (!files) throw {why: 'damaged'};
      files.forEach(function(file) {
        Module['valmoroFiles'].set('/Datamappe/' + file[0], file[1]);
      });
    })
    .catch(failed)
    .then(function() { removeRunDependency('Datamappe'); });
});

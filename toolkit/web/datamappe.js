// datamappe.js — before the program starts, the data folder packed beside the page
// (Datamappe.pack, see ports/web/pack_data.py) is unpacked into Module.valmoroFiles, a map from
// each file's path (/Datamappe/...) to its bytes, where the toolkit reads the game's bitmaps
// (library.js: valmoro_file_size).  A file the pack does not hold stays missing, and the game
// says which; nothing is checked here beyond the pack's own layout.
//
// The page starts the download itself, with the program's (Module.valmoroData: a promise of the
// pack's bytes, or null); a page that does not is served here.
function valmoroFetchData() {
  return fetch('Datamappe.pack')
    .then(function(r) { return r.ok ? r.arrayBuffer() : null; }, function() { return null; });
}

function valmoroUnpack(buffer) {
  var bytes = new Uint8Array(buffer);
  var magic = 'VALMORO-DATA 1\n';
  var head = '';
  for (var i = 0; i < bytes.length && i < 65536; ++i) {
    head += String.fromCharCode(bytes[i]);
    if (head.endsWith('\n\n')) break;
  }
  if (!head.startsWith(magic) || !head.endsWith('\n\n')) return [];
  var files = [], at = head.length;
  head.slice(magic.length, -2).split('\n').forEach(function(line) {
    var space = line.indexOf(' ');
    var size = parseInt(line.slice(0, space), 10);
    if (!(size >= 0) || at + size > bytes.length) return;
    files.push([line.slice(space + 1), bytes.subarray(at, at + size)]);
    at += size;
  });
  return files;
}

Module['valmoroFiles'] = new Map();
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function() {
  addRunDependency('Datamappe');
  var done = function() { removeRunDependency('Datamappe'); };
  (Module['valmoroData'] || valmoroFetchData())
    .then(function(buffer) {
      if (!buffer) return;
      valmoroUnpack(buffer).forEach(function(file) {
        Module['valmoroFiles'].set('/Datamappe/' + file[0], file[1]);
      });
    })
    .then(done, done);
});

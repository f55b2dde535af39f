// datamappe.js — before the program starts, the data folder that lies beside the page goes into
// the program's file system, so that the game reads its bitmaps through its own loader.  A file
// the host does not have stays missing, and the game says which; nothing is checked here.
//
// The page starts the downloads itself, with the program's (Module.valmoroData: a promise of
// [name, bytes or null] pairs); a page that does not is served here.
function valmoroFetchData(folder) {
  return fetch(folder + '/files.txt')
    .then(function(r) { return r.ok ? r.text() : ''; })
    .then(function(list) {
      var names = list.split('\n').filter(function(n) { return n.length > 0; });
      return Promise.all(names.map(function(name) {
        return fetch(folder + '/' + name)
          .then(function(r) { return r.ok ? r.arrayBuffer() : null; })
          .then(function(bytes) { return [name, bytes]; }, function() { return [name, null]; });
      }));
    });
}

Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function() {
  addRunDependency('Datamappe');
  var done = function() { removeRunDependency('Datamappe'); };
  (Module['valmoroData'] || valmoroFetchData('Datamappe'))
    .then(function(files) {
      files.forEach(function(file) {
        if (file[1] === null) return;
        var path = '/Datamappe/' + file[0];
        FS.mkdirTree(path.substring(0, path.lastIndexOf('/')));
        FS.writeFile(path, new Uint8Array(file[1]));
      });
    })
    .then(done, done);
});

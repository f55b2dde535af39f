// datamappe.js — before the program starts, the page fetches the data folder that lies beside it
// into the program's file system, so that the game reads its bitmaps through its own loader.
// A file the host does not have stays missing, and the game says which; nothing is checked here.
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function() {
  addRunDependency('Datamappe');
  var folder = 'Datamappe';
  var done = function() { removeRunDependency('Datamappe'); };
  fetch(folder + '/files.txt')
    .then(function(r) { return r.ok ? r.text() : ''; })
    .then(function(list) {
      var names = list.split('\n').filter(function(n) { return n.length > 0; });
      return Promise.all(names.map(function(name) {
        return fetch(folder + '/' + name)
          .then(function(r) { return r.ok ? r.arrayBuffer() : null; })
          .then(function(bytes) {
            if (bytes === null) return;
            var path = '/' + folder + '/' + name;
            FS.mkdirTree(path.substring(0, path.lastIndexOf('/')));
            FS.writeFile(path, new Uint8Array(bytes));
          });
      }));
    })
    .then(done, done);
});

// qova library part: a door's own code in more files (include, require) and
// JSON data files shared by nodes (readJSON, updateJSON).
(function (kit) {
    'use strict';
    var N = kit.N;

    // ---- paths ---------------------------------------------------------

    // `path` relative to `base` (a directory with a trailing "/", or ''),
    // with "." and ".." segments folded, so one file has one name.
    function resolve(path, base) {
        path = String(path);
        var whole = path.charAt(0) === '/' ? path : base + path;
        var absolute = whole.charAt(0) === '/';
        var out = [];
        whole.split('/').forEach(function (seg) {
            if (seg === '' || seg === '.') return;
            if (seg === '..' && out.length > 0 && out[out.length - 1] !== '..') out.pop();
            else if (seg !== '..' || !absolute) out.push(seg);
        });
        return (absolute ? '/' : '') + out.join('/');
    }

    function dirOf(path) {
        return path.slice(0, path.lastIndexOf('/') + 1);
    }

    // ---- a door's own files --------------------------------------------

    // Files being loaded, innermost last: a relative name is taken from the
    // directory of the file that is loading it, else from the door's own.
    var loading = [];
    var included = {};
    var modules = {};

    function baseDir() {
        return loading.length > 0 ? dirOf(loading[loading.length - 1]) : kit.session.doorDir;
    }

    // The file's path and its source as CP437 text; a name without ".js"
    // that does not exist is tried with it.
    function load(name, base, what) {
        var path = resolve(name, base);
        var text = N.readfile(path);
        if (text === null && !/\.js$/.test(path)) {
            var withJs = N.readfile(path + '.js');
            if (withJs !== null) {
                path += '.js';
                text = withJs;
            }
        }
        if (text === null) throw new Error(what + '(\'' + name + '\'): cannot read ' + path);
        return { path: path, source: kit.sourceToCp437(text) };
    }

    // The text a module is compiled as: its body in a function that gets
    // exports, module, require and include. The wrapper sits on the first
    // line, so line numbers stay the file's own. `plain`: the body alone.
    function moduleText(source) {
        var body = source.replace(/^#![^\n]*/, '');
        return { text: '(function (exports, module, require, include) {' + body + '\n})', plain: body };
    }

    // Compiles in the door's own global environment, so the file sees the
    // door API and the door's globals: the program, or { error, line,
    // message } when it does not compile, `line` and `message` (with the
    // advice on ECMAScript 5.1 when the line uses later syntax) for a syntax
    // error that names its line. `plain`: the source as the door wrote it.
    function tryCompile(path, source, plain) {
        var program = N.compile(kit.door[0], source, path);
        if (typeof program === 'function') return program;
        var text = String(program.error);
        var m = /^SyntaxError: (.*) \(line (\d+)\)/.exec(text);
        if (!m) return { error: text };
        return { error: text, line: +m[2], message: m[1] + kit.es5Hint(plain.split('\n')[+m[2] - 1] || '') };
    }

    // The program; a syntax error throws, naming the file and line.
    function compile(path, source, plain) {
        var program = tryCompile(path, source, plain);
        if (typeof program === 'function') return program;
        var dir = kit.session.doorDir;
        var file = dir && path.indexOf(dir) === 0 ? path.slice(dir.length) : path;
        if (!program.line) throw new SyntaxError(file + ': ' + program.error);
        throw new SyntaxError(file + ' line ' + program.line + ': ' + program.message);
    }

    function running(path, fn) {
        loading.push(path);
        try {
            return fn();
        } finally {
            loading.pop();
        }
    }

    // Runs a file of the door's as if its text stood in the door: its
    // functions and vars become the door's globals. Once per file: true when
    // it ran now, false when it had run before.
    function include(name) {
        kit.guard();
        var f = load(name, baseDir(), 'include');
        if (included[f.path]) return false;
        var program = compile(f.path, f.source, f.source);
        included[f.path] = true;
        try {
            running(f.path, function () { program.call(kit.door[1]); });
        } catch (e) {
            delete included[f.path];
            throw e;
        }
        return true;
    }

    // A module: the file runs as the body of a function that gets `exports`,
    // `module` and a `require` of its own (relative to the module's
    // directory); its vars stay private and what it puts in `exports` (or
    // `module.exports`) is the result. Each file runs once; later calls get
    // the same exports, and a module that requires itself back through
    // another gets the exports as they are so far.
    function requireFrom(base, name) {
        kit.guard();
        var f = load(name, base, 'require');
        if (modules.hasOwnProperty(f.path)) return modules[f.path].exports;
        var wrapped = moduleText(f.source);
        var program = compile(f.path, wrapped.text, wrapped.plain);
        var module = { exports: {}, id: f.path, dir: dirOf(f.path) };
        modules[f.path] = module;
        try {
            var fn = program.call(kit.door[1]);
            running(f.path, function () {
                fn.call(kit.door[1], module.exports, module, function (n) { return requireFrom(module.dir, n); }, include);
            });
        } catch (e) {
            delete modules[f.path];
            throw e;
        }
        return module.exports;
    }

    function require(name) {
        return requireFrom(baseDir(), name);
    }

    // ---- JSON data files -----------------------------------------------

    // A byte-order mark a text editor may have put before the JSON.
    var BOM = '\xEF\xBB\xBF';

    function hasBom(text) {
        return text.slice(0, 3) === BOM;
    }

    // The file's value; `empty` for a file that does not exist or holds only
    // blanks. Text that is not JSON throws, naming the file.
    function parse(path, text, empty) {
        if (hasBom(text)) text = text.slice(3);
        if (/^\s*$/.test(text)) return empty;
        try {
            return JSON.parse(text);
        } catch (e) {
            throw new SyntaxError(path + ' is not valid JSON (' + e.message + '); it was left as it is');
        }
    }

    // Deep copy, so the default given by the door is never changed in place.
    function copy(value) {
        return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
    }

    function readJSON(path, empty) {
        var text = N.readfile(path);
        if (text === null) {
            if (N.exists(path)) throw new Error('readJSON: cannot read ' + path);
            return copy(empty === undefined ? null : empty);
        }
        return parse(path, text, copy(empty === undefined ? null : empty));
    }

    // Reads, changes and rewrites a JSON file under the lock of updateFile.
    // `change` gets the value (a copy of `empty`, default {}, when there is
    // no file yet) and may change it in place and return nothing, or return
    // a new value; null leaves the file alone, and so does a value that did
    // not change. `options`: a number of ms to wait for the lock, or
    // { timeout, empty }. A file that is not JSON throws and is not touched;
    // one that began with a byte-order mark keeps it.
    function updateJSON(path, change, options) {
        var opts = typeof options === 'number' ? { timeout: options } : options || {};
        var empty = opts.hasOwnProperty('empty') ? opts.empty : {};
        return kit.updateFileAs('updateJSON', path, function (text) {
            var value = parse(path, text, copy(empty));
            var before = JSON.stringify(value);
            var result = change(value);
            if (result === null) return null;
            if (result === undefined) result = value;
            var after = JSON.stringify(result, null, 2);
            if (after === undefined) throw new TypeError('updateJSON: ' + path + ': the new value cannot be stored as JSON');
            if (JSON.stringify(result) === before) return null;
            return (hasBom(text) ? BOM : '') + kit.toCp437(after + '\n');
        }, opts.timeout);
    }

    // qova-test --check follows a door's files with the loader's own rules:
    // how a name becomes a file, what a module is compiled as, and what a
    // failed compile says. Not part of the door API.
    var forCheck = { resolve: resolve, dirOf: dirOf, load: load, moduleText: moduleText, tryCompile: tryCompile };

    return { include: include, require: require, readJSON: readJSON, updateJSON: updateJSON, forCheck: forCheck };
})

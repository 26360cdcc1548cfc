// Holds docs/door-api.md to what a door meets: args[0] is the check,
// args[1] the guide. Sends "<check> OK" or "<check> WRONG:" and what differs.
//   language: "The language" lists, in its tables, what the engine has
//     beyond ECMAScript 5.1 and what it lacks; every name there is probed
//     here, and so is every addition below, so the guide hears of one the
//     engine gains.
//   names: "Names the library takes" lists exactly the library's globals.
(function () {
    var doorGlobal = globalThis;
    var guide = readText(args[1]);

    // The part of the guide under a heading, up to the next heading of that level.
    function section(text, heading) {
        var at = text.indexOf('\n' + heading + '\n');
        if (at < 0) return null;
        var level = /^#+ /.exec(heading)[0];
        var rest = text.slice(at + heading.length + 2);
        var end = rest.search(new RegExp('\\n' + level));
        return end < 0 ? rest : rest.slice(0, end);
    }

    // The code spans of a piece of Markdown (`a`, `` `b` ``), without the
    // one blank that pads a span.
    function codeSpans(text) {
        var spans = [], re = /(`+)(?!`)([\s\S]*?[^`])\1(?!`)/g, m;
        while ((m = re.exec(text))) spans.push(m[2].replace(/^ ([\s\S]*) $/, '$1'));
        return spans;
    }

    // The code spans in the first column of each table row of `text`.
    function firstColumns(text) {
        var names = [];
        text.split('\n').forEach(function (line) {
            if (!/^\|/.test(line) || /^\|[-| ]+\|$/.test(line)) return;
            var cell = line.slice(1).split('|')[0];
            names = names.concat(codeSpans(cell));
        });
        return names;
    }

    function report(check, wrong) {
        send(wrong.length === 0 ? check + ' OK\r\n' : check + ' WRONG:\r\n  ' + wrong.join('\r\n  ') + '\r\n');
    }

    // Whether the engine gives a door `path` (dotted); the library's own
    // globals live on the door global's prototype and do not count. The
    // last name is looked for, not read: a getter on a prototype
    // (RegExp.prototype.flags) may throw when read there.
    function engineHas(path) {
        var parts = path.split('.');
        if (!Object.prototype.hasOwnProperty.call(doorGlobal, parts[0])) return false;
        var v = doorGlobal;
        for (var k = 0; k < parts.length - 1; k++) {
            v = v[parts[k]];
            if (v === null || (typeof v !== 'object' && typeof v !== 'function')) return false;
        }
        return parts[parts.length - 1] in v;
    }

    function compiles(source) {
        try {
            new Function(source)();
            return true;
        } catch (e) {
            return false;
        }
    }

    // Every name the guide may give, with how to find it: a dotted path the
    // engine's global leads to, or source code that must compile and run.
    var PATHS = [
        'Object.assign', 'Object.is', 'Object.setPrototypeOf', 'Object.getOwnPropertySymbols', 'Object.entries',
        'Object.values', 'Object.fromEntries', 'Object.getOwnPropertyDescriptors',
        'String.fromCodePoint', 'String.raw', 'String.prototype.codePointAt', 'String.prototype.includes',
        'String.prototype.endsWith', 'String.prototype.repeat', 'String.prototype.startsWith',
        'String.prototype.padStart', 'String.prototype.padEnd', 'String.prototype.trimStart',
        'String.prototype.trimEnd', 'String.prototype.normalize', 'String.prototype.at',
        'String.prototype.replaceAll', 'String.prototype.matchAll',
        'Array.from', 'Array.of', 'Array.prototype.includes', 'Array.prototype.find', 'Array.prototype.findIndex',
        'Array.prototype.findLast', 'Array.prototype.findLastIndex', 'Array.prototype.fill',
        'Array.prototype.copyWithin', 'Array.prototype.keys', 'Array.prototype.values', 'Array.prototype.entries',
        'Array.prototype.flat', 'Array.prototype.flatMap', 'Array.prototype.at',
        'Number.EPSILON', 'Number.MAX_SAFE_INTEGER', 'Number.MIN_SAFE_INTEGER', 'Number.isFinite',
        'Number.isInteger', 'Number.isNaN', 'Number.isSafeInteger', 'Number.parseFloat', 'Number.parseInt',
        'Math.cbrt', 'Math.clz32', 'Math.hypot', 'Math.imul', 'Math.log10', 'Math.log2', 'Math.sign', 'Math.trunc',
        'Math.fround', 'Math.expm1', 'Math.log1p', 'Math.sinh', 'Math.cosh', 'Math.tanh', 'Math.asinh',
        'Math.acosh', 'Math.atanh',
        'Symbol', 'Symbol.for', 'Symbol.keyFor', 'Symbol.iterator', 'Symbol.hasInstance',
        'Symbol.isConcatSpreadable', 'Symbol.toPrimitive', 'Symbol.toStringTag', 'Symbol.asyncIterator',
        'Symbol.match', 'Symbol.replace', 'Symbol.search', 'Symbol.species', 'Symbol.split', 'Symbol.unscopables',
        'Proxy', 'Proxy.revocable', 'Reflect',
        'ArrayBuffer', 'DataView', 'Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array',
        'Int32Array', 'Uint32Array', 'Float32Array', 'Float64Array', 'BigInt', 'BigInt64Array',
        'Uint8Array.prototype.map', 'Uint8Array.prototype.forEach', 'Uint8Array.prototype.slice',
        'Uint8Array.prototype.indexOf', 'Uint8Array.prototype.join', 'Uint8Array.prototype.fill',
        'RegExp.prototype.flags', 'RegExp.prototype.sticky', 'RegExp.prototype.unicode',
        'Map', 'Set', 'WeakMap', 'WeakSet', 'WeakRef', 'Promise', 'Intl', 'Atomics', 'SharedArrayBuffer',
        'globalThis', 'queueMicrotask', 'setTimeout', 'setInterval', 'console', 'print', 'alert',
        'Duktape', 'CBOR', 'Buffer', 'TextEncoder', 'TextDecoder', 'performance'
    ];
    var SYNTAX = {
        'let': 'let a = 1;',
        'const': 'const a = 1;',
        'class': 'class A {}',
        '=>': 'var f = (a) => a;',
        '`text ${value}`': 'var a = 1; var s = `a${a}`;',
        'function (a = 1)': 'function f(a = 1) {}',
        'function (...rest)': 'function f(...a) {}',
        'f(...list)': 'Math.max(...[1, 2]);',
        'var { a } = o': 'var { a } = { a: 1 };',
        'var [a] = list': 'var [a] = [1];',
        'for (x of list)': 'for (var x of [1]) {}',
        'function*': 'function* g() {}',
        'async': 'async function f() {}',
        '?.': 'var o = {}; o?.a;',
        '??': 'var a = null ?? 1;',
        'f(a, b,)': 'Math.max(1, 2,);',
        '/a/y': 'var r = /a/y;',
        '/a/u': 'var r = /a/u;',
        '/(?<name>a)/': 'var r = new RegExp("(?<name>a)");',
        '**': 'var a = 2 ** 3;',
        '{ [name]: value }': 'var k = "a"; var o = { [k]: 1 };',
        '{ name }': 'var name = 1; var o = { name };',
        '{ name() {} }': 'var o = { name() { return 1; } };',
        '0o17': 'var a = 0o17;',
        '0b101': 'var a = 0b101;',
        '\\u{1F600}': 'var s = "\\u{1F600}";',
        'new.target': 'function F() { return new.target; }'
    };
    var probes = {};
    PATHS.forEach(function (p) { probes[p] = function () { return engineHas(p); }; });
    Object.keys(SYNTAX).forEach(function (s) { probes[s] = function () { return compiles(SYNTAX[s]); }; });

    function checkLanguage() {
        var wrong = [];
        var text = section(guide, '## The language');
        if (text === null) return ['no "## The language" section'];
        var listed = {};
        text.split('\n### ').slice(1).forEach(function (part) {
            var heading = part.slice(0, part.indexOf('\n'));
            var present = !/^Not in the engine/.test(heading);
            firstColumns(part).forEach(function (name) {
                listed[name] = true;
                if (!probes.hasOwnProperty(name)) wrong.push('"' + heading + '" lists ' + name + ', which this test cannot probe');
                else if (probes[name]() !== present) wrong.push('"' + heading + '" lists ' + name + ', which the engine ' + (present ? 'lacks' : 'has'));
            });
        });
        Object.keys(probes).forEach(function (name) {
            if (!listed.hasOwnProperty(name) && probes[name]()) wrong.push('the engine has ' + name + ', which the guide does not list');
        });
        return wrong;
    }

    function checkNames() {
        var text = section(guide, '## Names the library takes');
        var block = text === null ? null : /\n```text\n([\s\S]*?)\n```/.exec(text);
        if (block === null) return ['no list under "## Names the library takes"'];
        var listed = block[1].split(/\s+/).filter(function (n) { return n !== ''; });
        var given = Object.keys(Object.getPrototypeOf(doorGlobal));
        var wrong = [];
        given.forEach(function (n) { if (listed.indexOf(n) < 0) wrong.push('the library gives ' + n + ', which the list leaves out'); });
        listed.forEach(function (n) { if (given.indexOf(n) < 0) wrong.push('the list names ' + n + ', which the library does not give'); });
        if (listed.slice().sort().join() !== listed.join()) wrong.push('the list is not in alphabetical order');
        return wrong;
    }

    if (guide === null) report(args[0], ['cannot read ' + args[1]]);
    else report(args[0], args[0] === 'language' ? checkLanguage() : checkNames());
})();

// qova-test --check: compiles a door and every file it includes or requires,
// without running any of it. The names are followed with the library's own
// loader rules (lib/qova-code.js, reached through the kit the library gives
// in check mode); the parser finds the calls. Its value is a function that
// checks one door, prints a line per problem and returns how many errors
// it found (notes are not errors).
(function (kit, acorn, door, print) {
    'use strict';
    var code = kit.part('qova-code').forCheck;
    var doorDir = code.dirOf(door);
    var done = {};
    var errors = 0;

    function report(file, line, message, note) {
        if (!note) errors++;
        print(file + ':' + (line || 1) + ': ' + (note ? 'note: ' : '') + message);
    }

    // The include and require calls in `tree` with the directories their name
    // may be taken from: the file's own while it loads; inside a function,
    // which may also run once loading is over, the door's too. A module's
    // own require always starts from the module's directory.
    function calls(tree, path, module) {
        var found = [];
        acorn.walk.ancestor(tree, {
            CallExpression: function (node, ancestors) {
                var callee = node.callee;
                if (callee.type !== 'Identifier' || (callee.name !== 'include' && callee.name !== 'require')) return;
                var depth = module ? -1 : 0;  // a module's wrapper is no function of its own
                for (var i = 0; i < ancestors.length - 1; i++)
                    if (/Function/.test(ancestors[i].type)) depth++;
                var own = code.dirOf(path), arg = node.arguments[0];
                found.push({
                    kind: callee.name,
                    line: node.loc.start.line,
                    name: arg && arg.type === 'Literal' && typeof arg.value === 'string' ? arg.value : null,
                    bases: depth <= 0 || (module && callee.name === 'require') ? [own] : [own, doorDir]
                });
            }
        });
        return found;
    }

    function follow(path, call) {
        if (call.name === null) {
            report(path, call.line, call.kind + '() with a name made at run time cannot be followed', true);
            return;
        }
        var file = null, failure = null;
        for (var i = 0; i < call.bases.length && !file; i++) {
            try {
                file = code.load(call.name, call.bases[i], call.kind);
            } catch (e) {
                failure = failure || e;
            }
        }
        if (!file) report(path, call.line, failure.message);
        else visit(file.path, file.source, call.kind === 'require');
    }

    function visit(path, source, module) {
        var key = (module ? 'require ' : 'include ') + path;
        if (done[key]) return;
        done[key] = true;
        var text = module ? code.moduleText(source) : { text: source, plain: source };
        var program = code.tryCompile(path, text.text, text.plain);
        if (typeof program !== 'function') {
            report(path, program.line, program.line ? 'SyntaxError: ' + program.message : program.error);
            return;
        }
        var tree;
        try {
            tree = acorn.parse(text.text, { ecmaVersion: 'latest', locations: true, allowHashBang: true });
        } catch (e) {
            report(path, e.loc && e.loc.line, 'its includes and requires cannot be followed: ' + e.message, true);
            return;
        }
        calls(tree, path, module).forEach(function (call) { follow(path, call); });
    }

    var text = kit.N.readfile(door);
    if (text === null) report(door, 1, 'cannot read ' + door);
    else visit(door, kit.sourceToCp437(text), false);
    return errors;
})

// The door API's declarations (lib/qova.d.ts) against the guide's list of
// the library's globals (docs/door-api.md, "Names the library takes"),
// which a black-box test holds to the library itself. The library's
// globals are declared `const` or `function`; the engine's (Proxy) `var`.
//   node globals.js <source dir> <directory with node_modules/typescript>
'use strict';
const fs = require('fs');
const path = require('path');

const [source, nodeDir] = process.argv.slice(2);
const ts = require(path.resolve(nodeDir, 'node_modules', 'typescript'));

function declared(file) {
    const tree = ts.createSourceFile(file, fs.readFileSync(file, 'utf8'), ts.ScriptTarget.ES5, false);
    const names = [];
    for (const s of tree.statements) {
        if (ts.isFunctionDeclaration(s) && s.name) names.push(s.name.text);
        if (ts.isVariableStatement(s) && (s.declarationList.flags & ts.NodeFlags.Const)) {
            for (const d of s.declarationList.declarations) names.push(d.name.getText(tree));
        }
    }
    return new Set(names);  // overloads declare a function more than once
}

function listed(guide) {
    const text = fs.readFileSync(guide, 'utf8');
    const at = text.indexOf('\n## Names the library takes\n');
    const block = at < 0 ? null : /\n```text\n([\s\S]*?)\n```/.exec(text.slice(at));
    if (!block) throw new Error(guide + ' has no list under "## Names the library takes"');
    return new Set(block[1].split(/\s+/).filter(Boolean));
}

const dts = path.join(source, 'lib', 'qova.d.ts');
const inDts = declared(dts);
const inGuide = listed(path.join(source, 'docs', 'door-api.md'));
const wrong = [];
for (const n of inGuide) if (!inDts.has(n)) wrong.push(`lib/qova.d.ts does not declare ${n}, which the library gives`);
for (const n of inDts) if (!inGuide.has(n)) wrong.push(`lib/qova.d.ts declares ${n}, which the library does not give`);
if (wrong.length > 0) {
    console.error(wrong.join('\n'));
    process.exit(1);
}
console.log(`lib/qova.d.ts declares the library's ${inDts.size} globals`);

#!/usr/bin/env node
// The browser caller's page in Debian's Chromium, as a caller uses it: the
// test BBS and websockify started by web/serve (what `make bbs-web` runs),
// the page driven by playwright-core. It types, reads the screen through
// xterm.js's buffer, checks the box drawing, colours and window size that
// came through, calls again after the door ends, and saves a screenshot of
// hello.js in build/web-screenshots/. Then two callers talk in the
// teleconference. Where Chromium (/usr/bin/chromium, or QOVA_CHROMIUM)
// cannot start it says so and exits 77, which CTest counts as skipped.
//   node tests/web/browser_test.js <build dir> <directory make deps installed the web packages into>
'use strict';
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const SKIPPED = 77;
const CHROMIUM = process.env.QOVA_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'];
const WAIT_MS = 20000;       // any one thing the test waits for
const WHOLE_TEST_MS = 200000;

const [buildDir, webNodeDir] = process.argv.slice(2).map((p) => p && path.resolve(p));
const sourceDir = path.resolve(__dirname, '..', '..');
if (!buildDir || !webNodeDir) {
    console.error('usage: browser_test.js <build dir> <web node dir>');
    process.exit(2);
}

let playwright;
try {
    playwright = require(path.join(webNodeDir, 'node_modules', 'playwright-core'));
} catch (e) {
    console.error(`no playwright-core in ${webNodeDir}: run make deps`);
    process.exit(1);
}
if (!fs.existsSync(path.join(buildDir, 'web', 'xterm.js'))) {
    console.error(`no xterm.js in ${buildDir}/web: run make deps, then build again`);
    process.exit(1);
}

const servers = [];
let browser = null;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'qova-web-'));

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

async function waitFor(what, probe, ms = WAIT_MS) {
    const until = Date.now() + ms;
    let last;
    for (;;) {
        last = await probe();
        if (last) return last;
        if (Date.now() > until) throw new Error(`gave up after ${ms} ms waiting for ${what}`);
        await sleep(100);
    }
}

function freePort() {
    return new Promise((resolve, reject) => {
        const s = net.createServer();
        s.on('error', reject);
        s.listen(0, '127.0.0.1', () => {
            const { port } = s.address();
            s.close(() => resolve(port));
        });
    });
}

function accepts(port) {
    return new Promise((resolve) => {
        const c = net.connect(port, '127.0.0.1');
        c.on('connect', () => { c.destroy(); resolve(true); });
        c.on('error', () => resolve(false));
    });
}

// web/serve with the door (copied into a folder of its own: doors keep
// their data beside them), in a process group of its own so the test can
// end all of it; its console lines are kept for the checks.
async function serve(door, bbsOptions) {
    const doorDir = fs.mkdtempSync(path.join(scratch, 'door-'));
    fs.copyFileSync(path.join(sourceDir, 'doors', door), path.join(doorDir, door));
    const webPort = await freePort();
    const bbsPort = await freePort();
    const child = spawn(path.join(sourceDir, 'web', 'serve'),
        [buildDir, `127.0.0.1:${webPort}`, String(bbsPort), '--dir', path.join(doorDir, 'nodes'),
         '--door-log', 'off', ...bbsOptions, path.join(doorDir, door)],
        { detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    const server = { child, webPort, console: '', exited: false, url: `http://127.0.0.1:${webPort}/` };
    child.stdout.on('data', (d) => { server.console += d; });
    child.stderr.on('data', (d) => { server.console += d; });
    child.on('exit', () => { server.exited = true; });
    servers.push(server);
    await waitFor(`${door} on the BBS and websockify`, async () => {
        if (server.exited) throw new Error(`web/serve ended:\n${server.console}`);
        return /listening on/.test(server.console) && await accepts(webPort);
    });
    return server;
}

async function stop(server) {
    if (server.exited) return;
    try { process.kill(-server.child.pid, 'SIGTERM'); } catch (e) { return; }
    const until = Date.now() + 8000;
    while (!server.exited && Date.now() < until) await sleep(100);
    if (!server.exited) {
        try { process.kill(-server.child.pid, 'SIGKILL'); } catch (e) { /* gone */ }
    }
}

async function cleanup() {
    if (browser) await Promise.race([browser.close().catch(() => {}), sleep(10000)]);
    for (const s of servers) await stop(s);
    fs.rmSync(scratch, { recursive: true, force: true });
}

// ---- what the page shows --------------------------------------------------------

function screenText(page) {
    return page.evaluate(() => {
        const t = window.qovaTerm, b = t.buffer.active, lines = [];
        for (let y = 0; y < t.rows; y++) lines.push(b.getLine(b.viewportY + y).translateToString(true));
        return lines;
    });
}

// The PC colour (0-15) a cell shows in, foreground or background: a bold
// ANSI colour is its bright form.
function cellColours(page, col, row) {
    return page.evaluate(([x, y]) => {
        const b = window.qovaTerm.buffer.active;
        const c = b.getLine(b.viewportY + y).getCell(x);
        const pc = [0, 4, 2, 6, 1, 5, 3, 7];
        const colour = (palette, n, dflt, bold) => {
            if (!palette) return dflt;
            return n < 8 ? pc[n] + (bold ? 8 : 0) : pc[n - 8] + 8;
        };
        return {
            ch: c.getChars(),
            fg: colour(c.isFgPalette(), c.getFgColor(), 7, c.isBold()),
            bg: colour(c.isBgPalette(), c.getBgColor(), 0, false)
        };
    }, [col, row]);
}

async function waitForText(page, text) {
    try {
        return await waitFor(`"${text}" on the screen`, async () => {
            const lines = await screenText(page);
            return lines.some((l) => l.includes(text)) && lines;
        });
    } catch (e) {
        e.message += `; the screen:\n${await showScreen(page)}`;
        throw e;
    }
}

async function showScreen(page) {
    return (await screenText(page)).map((l, i) => `${String(i + 1).padStart(2)}|${l}`).join('\n');
}

function status(page) {
    return page.evaluate(() => ({ state: window.qovaCaller.state, text: document.getElementById('status-text').textContent }));
}

// The BBS's console line may come a moment after the door's first output.
async function consoleSays(server, pattern) {
    await waitFor(`the BBS console to say ${pattern}`, async () => pattern.test(server.console))
        .catch(() => assert.match(server.console, pattern));
}

// ---- the tests ------------------------------------------------------------------

async function helloDoor() {
    const server = await serve('hello.js', []);
    const page = await browser.newPage({ viewport: { width: 1280, height: 830 } });
    await page.goto(server.url, { timeout: WAIT_MS });
    const lines = await waitForText(page, 'What should I call you?');

    // The door's CP437 box arrived as the glyphs: the BBS did not convert
    // for this terminal, and the page decoded the code page.
    assert.equal(lines[0], '╔' + '═'.repeat(38) + '╗', await showScreen(page));
    assert.equal(lines[2], '╚' + '═'.repeat(38) + '╝');
    await consoleSays(server, /door started, pid \d+, screen 80x25, terminal ANSI, CP437/);
    // The size the door measured with a cursor position report, which the
    // terminal answered through the page.
    assert.ok(lines.some((l) => l.includes('80x25 screen.')), await showScreen(page));

    // Colours: the border light cyan, the greeting white, then the door's
    // row of colours 1 to 15 in order.
    assert.deepEqual(await cellColours(page, 0, 0), { ch: '╔', fg: 11, bg: 0 });
    assert.deepEqual(await cellColours(page, 2, 1), { ch: 'H', fg: 15, bg: 0 });
    const colourRow = lines.findIndex((l) => l.startsWith('Colours: '));
    const swatches = [];
    for (let c = 0; c < 15; c++) swatches.push(await cellColours(page, 9 + c, colourRow));
    assert.deepEqual(swatches, Array.from({ length: 15 }, (_, i) => ({ ch: '■', fg: i + 1, bg: 0 })));
    // The input field: white on blue, prefilled with the caller's alias.
    assert.deepEqual(await cellColours(page, 24, colourRow + 2), { ch: 'G', fg: 15, bg: 1 });

    // The page's font fills the window: 80x25 cells of 16x32 pixels here.
    const size = await page.evaluate(() => {
        const r = document.querySelector('.xterm-screen').getBoundingClientRect();
        return { width: Math.round(r.width), height: Math.round(r.height), font: window.qovaTerm.options.fontSize };
    });
    assert.deepEqual(size, { width: 1280, height: 800, font: 32 });

    // Backspace is 0x08 and takes the alias away; characters beyond ASCII
    // go out in CP437 and come back on the screen, the no-break space
    // (0xFF, the telnet escape) doubled on the way out and undoubled on
    // the way in.
    for (let i = 0; i < 5; i++) await page.keyboard.press('Backspace');
    await page.keyboard.type('Zoë\u00A0Browser');
    await page.keyboard.press('Enter');
    await waitForText(page, 'Nice to meet you, Zoë\u00A0Browser.');
    await waitForText(page, 'Press some keys');
    for (const [key, name] of [['ArrowUp', 'UP'], ['F1', 'F1'], ['F5', 'F5'], ['Home', 'HOME'],
                               ['End', 'END'], ['PageDown', 'PGDN'], ['Delete', 'DELETE'], ['Control+B', 'Ctrl-B']]) {
        await page.keyboard.press(key);
        await waitForText(page, `you pressed ${name}`);
    }
    fs.mkdirSync(path.join(buildDir, 'web-screenshots'), { recursive: true });
    const shot = path.join(buildDir, 'web-screenshots', 'hello.png');
    await page.screenshot({ path: shot });
    console.log(`screenshot: ${shot} (renderer ${await page.evaluate(() => window.qovaCaller.renderer)})`);

    // The window smaller: the font follows, the screen stays 80x25.
    await page.setViewportSize({ width: 800, height: 600 });
    await waitFor('the font to follow the window', () =>
        page.evaluate(() => window.qovaTerm.options.fontSize === 20 && window.qovaTerm.cols === 80));
    await page.screenshot({ path: path.join(buildDir, 'web-screenshots', 'hello-800x600.png') });

    // Enter ends the key loop; the door says goodbye and the BBS hangs up.
    await page.keyboard.press('Enter');
    await waitForText(page, 'Leave a note in the sysop log?');
    await page.keyboard.press('n');
    await waitForText(page, 'Goodbye!');
    const ended = await waitFor('the call to end', async () => {
        const s = await status(page);
        return s.state === 'closed' && s;
    });
    assert.match(ended.text, /The BBS ended the call\./);
    assert.match(server.console, /exit code 0/);

    // Calling again from the page gets a fresh node's door.
    await page.click('#reconnect', { timeout: WAIT_MS });
    await waitForText(page, 'What should I call you?');
    assert.equal((await status(page)).state, 'connected');
    await page.close();

    // The address's parameters: a taller screen, which the BBS hears of and
    // the door measures, Enter as CR LF, which ends the line as well, and
    // the renderer without WebGL.
    const tall = await browser.newPage({ viewport: { width: 1024, height: 900 } });
    await tall.goto(`${server.url}?rows=40&enter=crlf&renderer=dom`, { timeout: WAIT_MS });
    const tallLines = await waitForText(tall, 'What should I call you?');
    assert.equal(await tall.evaluate(() => window.qovaCaller.renderer), 'dom');
    assert.equal(tallLines.length, 40);
    assert.ok(tallLines.some((l) => l.includes('80x40 screen.')), await showScreen(tall));
    await consoleSays(server, /screen 80x40, terminal ANSI, CP437/);
    await tall.keyboard.type('Tall');
    await tall.keyboard.press('Enter');
    await waitForText(tall, 'Nice to meet you, GuestTall.');
    await tall.keyboard.press('q');
    await tall.keyboard.press('n');
    await waitForText(tall, 'Goodbye!');

    // A bridge that is not there: the status line says so.
    await tall.goto(`${server.url}?port=${await freePort()}`, { timeout: WAIT_MS });
    const unreachable = await waitFor('the page to give up', async () => {
        const s = await status(tall);
        return s.state === 'closed' && s;
    });
    assert.match(unreachable.text, /Could not reach ws:\/\/127\.0\.0\.1:\d+\/\./);

    // Another site's page cannot open a call through the bridge: its
    // WebSocket is refused, while the page's own origin was let in above.
    await tall.goto(`http://localhost:${server.webPort}/`, { timeout: WAIT_MS });
    await tall.setContent('<p>another site</p>');
    const foreign = await tall.evaluate((url) => new Promise((done) => {
        const ws = new WebSocket(url);
        ws.onopen = () => { ws.close(); done('opened'); };
        ws.onclose = () => done('refused');
    }), `ws://127.0.0.1:${server.webPort}/`);
    assert.strictEqual(foreign, 'opened', 'localhost is one of the page\'s own origins');
    const site = http.createServer((req, res) => { res.end('<p>another site</p>'); });
    await new Promise((done) => site.listen(0, '127.0.0.1', done));
    let refused;
    try {
        const other = await browser.newPage();
        await other.goto(`http://127.0.0.1:${site.address().port}/`, { timeout: WAIT_MS });
        refused = await other.evaluate((url) => new Promise((done) => {
            const ws = new WebSocket(url);
            ws.onopen = () => { ws.close(); done('opened'); };
            ws.onclose = () => done('refused');
        }), `ws://127.0.0.1:${server.webPort}/`);
        await other.close();
    } finally {
        site.close();
    }
    assert.strictEqual(refused, 'refused', 'a page of another origin');
    await tall.close();
    await stop(server);
    assert.match(server.console, /stopped/);
}

async function teleconference() {
    const server = await serve('teleconf.js', ['--login']);
    const callers = [];
    for (const name of ['Alice', 'Bob']) {
        const page = await browser.newPage({ viewport: { width: 1024, height: 700 } });
        await page.goto(server.url, { timeout: WAIT_MS });
        await waitForText(page, 'What is your name?');
        await page.keyboard.type(name);
        await page.keyboard.press('Enter');
        await waitForText(page, `*** Welcome, ${name}.`);
        callers.push(page);
    }
    const [alice, bob] = callers;
    await waitForText(alice, '*** Bob (node 2) has joined the conference.');
    await alice.keyboard.type('hello from a browser ░▒▓');
    await alice.keyboard.press('Enter');
    await waitForText(bob, 'Alice: hello from a browser ░▒▓');
    const shade = (await screenText(bob)).findIndex((l) => l.includes('Alice: hello'));
    assert.deepEqual(await cellColours(bob, 0, shade), { ch: 'A', fg: 11, bg: 0 });
    await alice.keyboard.type('/q');
    await alice.keyboard.press('Enter');
    await waitForText(bob, '*** Alice has left the conference.');
    await waitFor('Alice\'s call to end', async () => (await status(alice)).state === 'closed');
    await stop(server);
}

async function main() {
    const watchdog = setTimeout(async () => {
        console.error(`the browser test did not finish in ${WHOLE_TEST_MS / 1000} s`);
        await cleanup();
        process.exit(1);
    }, WHOLE_TEST_MS);
    try {
        try {
            browser = await playwright.chromium.launch({
                executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, timeout: 60000
            });
        } catch (e) {
            console.log(`SKIPPED: Chromium (${CHROMIUM}) cannot start here: ${e.message.split('\n')[0]}`);
            await cleanup();
            process.exit(SKIPPED);
        }
        const tests = [['hello.js in the page', helloDoor], ['two callers in the teleconference', teleconference]];
        let failed = 0;
        for (const [name, test] of tests) {
            try {
                await test();
                console.log(`ok: ${name}`);
            } catch (e) {
                failed++;
                console.log(`FAILED: ${name}: ${e.message}\n${String(e.stack).split('\n').slice(1).join('\n')}`);
                for (const s of servers) console.log(`--- console of ${s.url}\n${s.console}`);
            }
        }
        console.log(`${tests.length - failed} passed, ${failed} failed`);
        process.exitCode = failed ? 1 : 0;
    } finally {
        clearTimeout(watchdog);
        await cleanup();
    }
    // Whatever a failed check left open (a socket, a server) cannot keep
    // the test from ending.
    process.exit(process.exitCode);
}

main();

// The browser caller: a BBS caller's screen in xterm.js that calls the BBS's
// telnet port over a WebSocket, through websockify. It speaks telnet as a BBS
// terminal program does: it answers the BBS's options, reports itself as an
// "ANSI" terminal (so the BBS sends code page 437 as it is) and its window
// size, decodes code page 437 into the font's glyphs, and sends keys as BBS
// callers' terminals send them.
//
// The page's address may say where to call and how:
//   host, port, path  the WebSocket's (default: the server the page came from)
//   rows              screen rows, 25 by default (the screen is always 80 wide)
//   enter             "crlf" to send Enter as CR LF instead of CR NUL
(function () {
    'use strict';

    var params = new URLSearchParams(location.search);
    var COLS = 80;
    var ROWS = Math.min(Math.max(parseInt(params.get('rows'), 10) || 25, 10), 100);
    var ENTER = params.get('enter') === 'crlf' ? '\r\n' : '\r\0';
    var TERMINAL_TYPE = 'ANSI';

    var statusBox = document.getElementById('status');
    var statusText = document.getElementById('status-text');
    var againButton = document.getElementById('reconnect');

    function bridgeUrl() {
        var secure = location.protocol === 'https:';
        var host = params.get('host') || location.hostname || '127.0.0.1';
        var port = params.get('port') || location.port;
        var path = params.get('path') || '/';
        if (path.charAt(0) !== '/') path = '/' + path;
        if (host.indexOf(':') >= 0 && host.charAt(0) !== '[') host = '[' + host + ']';
        return (secure ? 'wss://' : 'ws://') + host + (port ? ':' + port : '') + path;
    }

    // ---- code page 437 -------------------------------------------------------

    // Bytes below 0x80 are ASCII and the terminal's controls, as every BBS
    // terminal takes them; the rest are the code page's characters.
    var CP437_BYTE = {};
    QOVA_CP437_HIGH.forEach(function (ch, i) { CP437_BYTE[ch] = 0x80 + i; });

    function fromCp437(bytes) {
        var out = '';
        for (var i = 0; i < bytes.length; i++) {
            var b = bytes[i];
            out += String.fromCharCode(b < 0x80 ? b : QOVA_CP437_HIGH[b - 0x80]);
        }
        return out;
    }

    // What the caller types, as code page 437; characters it lacks become "?".
    function toCp437(text) {
        var out = [];
        for (var ch of text) {
            var c = ch.codePointAt(0);
            out.push(c < 0x80 ? c : CP437_BYTE[c] !== undefined ? CP437_BYTE[c] : 0x3F);
        }
        return out;
    }

    // ---- telnet ---------------------------------------------------------------

    var IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
    var BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;
    var TTYPE_IS = 0, TTYPE_SEND = 1;
    // What this terminal does when asked to, and what it lets the BBS do.
    var WE_WILL = {};
    WE_WILL[BINARY] = WE_WILL[SGA] = WE_WILL[TTYPE] = WE_WILL[NAWS] = true;
    var THEY_MAY = {};
    THEY_MAY[BINARY] = THEY_MAY[ECHO] = THEY_MAY[SGA] = true;

    // One call's telnet: `receive` takes the BBS's bytes and gives back the
    // data bytes among them, sending the answers to the BBS's commands
    // through `send`. Options are answered once each way, so no two telnets
    // can talk each other into a loop.
    function Telnet(send, size) {
        var us = {}, him = {};
        var state = 'data', verb = 0, sub = [];

        function command(v, opt) { send([IAC, v, opt]); }

        function naws() {
            var s = size();
            var body = [s.cols >> 8, s.cols & 255, s.rows >> 8, s.rows & 255];
            var out = [IAC, SB, NAWS];
            body.forEach(function (b) { out.push(b); if (b === IAC) out.push(IAC); });
            send(out.concat([IAC, SE]));
        }

        function onVerb(v, opt) {
            if (v === DO) {
                if (!WE_WILL[opt]) command(WONT, opt);
                else if (!us[opt]) {
                    us[opt] = true;
                    command(WILL, opt);
                }
                if (opt === NAWS && us[opt]) naws();
            } else if (v === DONT) {
                if (us[opt]) {
                    us[opt] = false;
                    command(WONT, opt);
                }
            } else if (v === WILL) {
                if (!THEY_MAY[opt]) command(DONT, opt);
                else if (!him[opt]) {
                    him[opt] = true;
                    command(DO, opt);
                }
            } else if (v === WONT) {
                if (him[opt]) {
                    him[opt] = false;
                    command(DONT, opt);
                }
            }
        }

        function onSubnegotiation() {
            if (sub[0] === TTYPE && sub[1] === TTYPE_SEND && us[TTYPE]) {
                var name = [];
                for (var i = 0; i < TERMINAL_TYPE.length; i++) name.push(TERMINAL_TYPE.charCodeAt(i));
                send([IAC, SB, TTYPE, TTYPE_IS].concat(name, [IAC, SE]));
            }
        }

        this.receive = function (bytes) {
            var data = [];
            for (var i = 0; i < bytes.length; i++) {
                var b = bytes[i];
                switch (state) {
                case 'data':
                    if (b === IAC) state = 'iac';
                    else data.push(b);
                    break;
                case 'iac':
                    if (b === IAC) { data.push(b); state = 'data'; }
                    else if (b === SB) { sub = []; state = 'sb'; }
                    else if (b >= WILL) { verb = b; state = 'option'; }
                    else state = 'data';  // NOP, GA and the rest say nothing to a screen
                    break;
                case 'option':
                    onVerb(verb, b);
                    state = 'data';
                    break;
                case 'sb':
                    if (b === IAC) state = 'sb-iac';
                    else if (sub.length < 64) sub.push(b);
                    break;
                case 'sb-iac':
                    if (b === SE) { onSubnegotiation(); state = 'data'; }
                    else { if (b === IAC && sub.length < 64) sub.push(b); state = 'sb'; }
                    break;
                }
            }
            return data;
        };

        // The window changed: the BBS hears of it if it asked.
        this.resized = function () { if (us[NAWS]) naws(); };
    }

    // ---- keys -----------------------------------------------------------------

    // Keys as BBS terminals send them: the cursor keys and Home/End as ANSI
    // sequences, the editing keys and function keys as a VT220 does,
    // Backspace as 0x08.
    var KEYS = {
        ArrowUp: '\x1b[A', ArrowDown: '\x1b[B', ArrowRight: '\x1b[C', ArrowLeft: '\x1b[D',
        Home: '\x1b[H', End: '\x1b[K', Insert: '\x1b[2~', Delete: '\x1b[3~',
        PageUp: '\x1b[5~', PageDown: '\x1b[6~', Backspace: '\b',
        F1: '\x1bOP', F2: '\x1bOQ', F3: '\x1bOR', F4: '\x1bOS', F5: '\x1b[15~', F6: '\x1b[17~',
        F7: '\x1b[18~', F8: '\x1b[19~', F9: '\x1b[20~', F10: '\x1b[21~', F11: '\x1b[23~', F12: '\x1b[24~'
    };

    function keySequence(ev) {
        if (ev.ctrlKey || ev.altKey || ev.metaKey) return undefined;
        if (ev.key === 'Enter') return ENTER;
        if (ev.shiftKey && ev.key !== 'Tab' && !/^F\d+$/.test(ev.key)) return undefined;
        if (ev.key === 'Tab') return ev.shiftKey ? '\x1b[Z' : '\t';
        return KEYS[ev.key];
    }

    // ---- the screen -------------------------------------------------------------

    var P = QOVA_PALETTE;
    // xterm.js names the ANSI colours; the PC numbers them in another order.
    var theme = {
        background: P[0], foreground: P[7], cursor: P[7], cursorAccent: P[0],
        selectionBackground: P[7], selectionForeground: P[0],
        black: P[0], red: P[4], green: P[2], yellow: P[6], blue: P[1], magenta: P[5], cyan: P[3], white: P[7],
        brightBlack: P[8], brightRed: P[12], brightGreen: P[10], brightYellow: P[14],
        brightBlue: P[9], brightMagenta: P[13], brightCyan: P[11], brightWhite: P[15]
    };

    // Bold means the bright colour, in the same font. The blink attribute
    // never means a bright background (no iCE colours), though xterm.js
    // draws blinking text steady. Box drawing and blocks come from the font
    // too: its glyphs are the VGA's, and they join from cell to cell as the
    // cells are whole pixels.
    var term = new Terminal({
        cols: COLS, rows: ROWS, scrollback: 0,
        fontFamily: '"Qova VGA", monospace', fontSize: QOVA_FONT.height, lineHeight: 1, letterSpacing: 0,
        fontWeight: 'normal', fontWeightBold: 'normal', drawBoldTextInBrightColors: true,
        minimumContrastRatio: 1, customGlyphs: false, theme: theme,
        cursorStyle: 'underline', cursorBlink: true
    });

    // The biggest font that fits 80 columns and the rows in the window, at an
    // even size, so that a cell (half as wide as high) is whole pixels wide.
    function fitFont() {
        var width = window.innerWidth, height = window.innerHeight - statusBox.offsetHeight;
        var scale = Math.min(width / (COLS * QOVA_FONT.width), height / (ROWS * QOVA_FONT.height));
        var size = Math.max(Math.floor(scale * QOVA_FONT.height / 2) * 2, 8);
        if (term.options.fontSize !== size) term.options.fontSize = size;
    }

    // ---- the call ---------------------------------------------------------------

    var socket = null;
    var telnet = null;
    var caller = { state: 'idle', reason: '', renderer: 'dom', url: bridgeUrl() };
    window.qovaTerm = term;  // for tests and the curious: the page's terminal
    window.qovaCaller = caller;

    function showStatus(state, text) {
        caller.state = state;
        statusText.textContent = text;
        statusBox.classList.toggle('ended', state === 'closed');
        againButton.hidden = state !== 'closed';
    }

    function sendBytes(bytes) {
        if (!socket || socket.readyState !== WebSocket.OPEN) return;
        var out = [];
        bytes.forEach(function (b) { out.push(b); if (b === IAC) out.push(IAC); });
        socket.send(new Uint8Array(out));
    }

    function sendText(text) { sendBytes(toCp437(text)); }

    function connect() {
        if (socket) return;
        var url = caller.url;
        var opened = false;
        term.reset();
        showStatus('connecting', 'Connecting to ' + url + ' …');
        try {
            socket = new WebSocket(url, ['binary']);
        } catch (e) {
            socket = null;
            showStatus('closed', 'Cannot call ' + url + ': ' + e.message);
            return;
        }
        socket.binaryType = 'arraybuffer';
        telnet = new Telnet(function (bytes) {
            if (socket && socket.readyState === WebSocket.OPEN) socket.send(new Uint8Array(bytes));
        }, function () { return { cols: term.cols, rows: term.rows }; });
        socket.onopen = function () {
            opened = true;
            showStatus('connected', 'Connected to ' + url + ' (' + TERMINAL_TYPE + ', ' + term.cols + 'x' +
                term.rows + ', code page 437)');
            term.focus();
        };
        socket.onmessage = function (ev) {
            var data = telnet.receive(new Uint8Array(ev.data));
            if (data.length) term.write(fromCp437(data));
        };
        socket.onclose = function (ev) {
            socket = null;
            var why;
            if (!opened) why = 'Could not reach ' + url + '.';
            else if (ev.code === 1000 || ev.code === 1005) why = 'The BBS ended the call.';
            else why = 'The connection was lost (' + ev.code + (ev.reason ? ': ' + ev.reason : '') + ').';
            caller.reason = why;
            showStatus('closed', 'Disconnected. ' + why + ' Press Enter or the button to call again.');
        };
    }

    term.attachCustomKeyEventHandler(function (ev) {
        if (ev.type !== 'keydown') return true;
        if (!socket && caller.state === 'closed') {
            if (ev.key === 'Enter') connect();
            return false;
        }
        var seq = keySequence(ev);
        if (seq === undefined) return true;
        ev.preventDefault();
        sendText(seq);
        return false;
    });
    // Typed characters, control keys, pasted text and the terminal's own
    // answers (a cursor position report); a pasted line end is Enter.
    term.onData(function (data) { sendText(data.replace(/\r/g, ENTER)); });
    term.onResize(function () { if (telnet) telnet.resized(); });
    againButton.addEventListener('click', function () { connect(); });
    window.addEventListener('resize', fitFont);

    // WebGL where there is WebGL, which draws faster; the DOM renderer
    // otherwise. Either draws every character from the font.
    function useWebgl() {
        if (!window.WebglAddon || !document.createElement('canvas').getContext('webgl2')) return;
        try {
            var webgl = new WebglAddon.WebglAddon();
            webgl.onContextLoss(function () { webgl.dispose(); caller.renderer = 'dom'; });
            term.loadAddon(webgl);
            caller.renderer = 'webgl';
        } catch (e) {
            caller.renderer = 'dom';
        }
    }

    // The font first, so the terminal measures its cells in it.
    document.fonts.load(QOVA_FONT.height + 'px "Qova VGA"').catch(function () {}).then(function () {
        term.open(document.getElementById('screen'));
        if (params.get('renderer') !== 'dom') useWebgl();
        fitFont();
        connect();
    });
})();

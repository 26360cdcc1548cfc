// Declarations of what a door test sees in qova-test (qova-test/prelude.js),
// for editors and the TypeScript compiler; the texts are those of
// docs/testing-doors.md. A door's tests folder names this file in its
// jsconfig.json, as doors/tests/jsconfig.json does.

/** Where `waitFor`, `waitForPrompt` and `find` found what they looked for; rows and columns count from 1. */
interface QovaTestPlace {
    row: number;
    col: number;
    /** The RegExp's match, when a RegExp was given. */
    match?: RegExpExecArray | string[];
}

/** One cell of the caller's screen; colours are the numbers of the door's pipe codes. */
interface QovaTestCell {
    char: string;
    fg: number;
    bg: number;
    bold: boolean;
    blink: boolean;
    underline: boolean;
    reverse: boolean;
}

/** The keys `key()` presses by name (also `CTRL+C` and `^C` forms). */
type QovaTestKey = 'ENTER' | 'ESC' | 'TAB' | 'BACKSPACE' | 'DEL' | 'SPACE' | 'UP' | 'DOWN' | 'LEFT' | 'RIGHT' |
    'HOME' | 'END' | 'INSERT' | 'DELETE' | 'PGUP' | 'PGDN' | 'F1' | 'F2' | 'F3' | 'F4' | 'F5' | 'F6' | 'F7' |
    'F8' | 'F9' | 'F10' | 'F11' | 'F12' | (string & {});

/** A caller: a telnet caller on an emulated CP437 terminal, running a door. */
interface QovaTestCaller {
    /** The caller's node. */
    readonly node: number;
    /** The door's path, as given to `door()`. */
    readonly door: string;
    /** Types `text` (in CP437; 0xFF doubled for telnet). */
    send(text: string | number): QovaTestCaller;
    /** Presses named keys: `ENTER`, `ESC`, `UP`, `F1`, `CTRL-A` to `CTRL-Z`, ...; an unknown name fails the test. */
    key(...names: QovaTestKey[]): QovaTestCaller;
    /** `send(text)`, then Enter. */
    line(text?: string | number): QovaTestCaller;
    /** The text of row `n`, trailing blanks cut. */
    row(n: number): string;
    /** Every row's text, joined by `"\n"`. */
    screen(): string;
    /** Where the cursor is. */
    cursor(): { row: number; col: number };
    /** The cell at (`row`, `col`). */
    cell(row: number, col: number): QovaTestCell;
    /** Like `waitFor` without waiting: where `what` is, or `null`. */
    find(what: string | RegExp): QovaTestPlace | null;
    /** Waits until `what` (text, or a RegExp tried on each row) shows anywhere on the screen (default 5000 ms); fails the test otherwise. */
    waitFor(what: string | RegExp, ms?: number): QovaTestPlace;
    /** Waits until `what` is nowhere on the screen. */
    waitForGone(what: string | RegExp, ms?: number): QovaTestCaller;
    /** Waits until the door has answered what the caller last typed and waits at `what`: the text before the cursor ends with it (or matches). */
    waitForPrompt(what: string | RegExp, ms?: number): QovaTestPlace;
    /** The text before the cursor on its row. */
    prompt(): string;
    /** Writes `<file>-<name>.txt` and `.png` to the snapshot directory; returns the PNG's path. */
    snapshot(name: string): string;
    /** Waits until the doors have sent nothing for `quietMs` (default 100), so a screen read or snapshot shows the whole answer; fails when they still send after `ms`. */
    settle(quietMs?: number, ms?: number): QovaTestCaller;
    /** Whether the line is still up. */
    online(): boolean;
    /** Drops carrier: the caller's end of the socket closes. */
    hangup(): QovaTestCaller;
    /** The BBS ends the door with SIGHUP. */
    sighup(): QovaTestCaller;
    /** Sends signal `n` to the door's process group. */
    signal(n: number): QovaTestCaller;
    /** Waits for the door to end and returns its exit code (128 + the signal when a signal ended it); fails the test when it still runs. */
    waitForExit(ms?: number): number;
    /** Everything the door wrote to the sysop's local screen (UTF-8). */
    localScreen(): string;
}

/** `door()` options. */
interface QovaTestDoorOptions {
    /** Default 'Test User'. */
    name?: string;
    /** Default 'Tester'. */
    alias?: string;
    /** Default: the next unused node. */
    node?: number;
    /** Security level, default 10. */
    level?: number;
    /** Minutes left, default 60. */
    minutes?: number;
    /** The ANSI flag in DOOR32.SYS, default true. */
    ansi?: boolean;
    /** The caller's screen, default 25 rows. */
    rows?: number;
    /** Default 80 columns. */
    cols?: number;
    /** What Enter sends. */
    enter?: 'CR LF' | 'CR NUL' | 'CR';
    /** Whether the terminal answers a cursor position request (default true). */
    answers?: boolean;
    /** The door's own arguments. */
    args?: Array<string | number>;
    /** Options for qova before the script, e.g. `['-V']`. */
    hostArgs?: string[];
    /** How many times as fast as real time the door's clock runs, 1 to 1000 (default 1): time left, idle limit, sleeps and waits alike. */
    clock?: number;
}

/** Registers a test; tests run in order after the file's top level, each in a sandbox of its own. */
declare function test(name: string, fn: () => void): void;
/** Starts the door at `path` (relative to the test file) for a new caller. */
declare function door(path: string, options?: QovaTestDoorOptions): QovaTestCaller;
/** Fails the test with `message` when `cond` is false. */
declare function assert(cond: unknown, message?: string): void;
/** Fails unless `actual` and `expected` are the same value (`===`, but NaN equals NaN and 0 differs from -0), showing both. */
declare function assertEqual(actual: unknown, expected: unknown, message?: string): void;
/** Fails the test. */
declare function fail(message?: string): never;
/** Waits, keeping the screens up to date. */
declare function sleep(ms: number): void;
/** The sandbox's QOVA.LOG as text (`''` before anything was logged). */
declare function log(): string;
/**
 * A file from the sandbox's copy (relative to the test file), `null` when there is none: the door's CP437
 * text as readable characters, or with `'bytes'` each byte as the character of the same number.
 */
declare function readFile(path: string, form?: 'bytes'): string | null;
/**
 * Writes a file in the sandbox's copy: `text` as the door's CP437 (a character CP437 lacks fails the test),
 * or with `'bytes'` each character up to U+00FF as that byte.
 */
declare function writeFile(path: string, text: string | number, form?: 'bytes'): void;
/**
 * At the top of a test file, before any door or file is touched: the door's project folder (relative to the
 * test file), copied whole into each sandbox, leaving out what git ignores and `options.exclude`'s patterns.
 */
declare function project(root: string, options?: { exclude?: string[] }): void;
/** Writes a line to the output. */
declare function print(...values: any[]): void;

// Declarations of the door API for editors and the TypeScript compiler: the
// globals lib/qova.js gives a door, and the later JavaScript additions the
// engine has beyond ECMAScript 5.1. A door folder's jsconfig.json names this
// file with "lib": ["ES5"] (see docs/door-api.md, "Editor support"); the
// texts are those of docs/door-api.md. Nothing here runs: the library is the
// authority. The sample doors' type check keeps the two in step, and
// tools/typecheck/globals.js holds the globals declared `const` or
// `function` (the library's; the engine's are `var`) to the guide's list.

/// <reference lib="es2015.symbol" />
/// <reference lib="es2015.reflect" />

// ---- the engine's later additions --------------------------------------
// Exactly those docs/door-api.md lists under "The language"; Map, Set,
// Promise, Array.prototype.find and the like are absent and not declared.

interface ObjectConstructor {
    /** Copies the own enumerable properties of each source onto `target` and returns it (properties with symbol keys are not copied). */
    assign<T extends {}, U>(target: T, source: U): T & U;
    assign<T extends {}, U, V>(target: T, source1: U, source2: V): T & U & V;
    assign<T extends {}, U, V, W>(target: T, source1: U, source2: V, source3: W): T & U & V & W;
    assign(target: object, ...sources: any[]): any;
    /** Whether two values are the same value (NaN is NaN; +0 is not -0). */
    is(value1: any, value2: any): boolean;
    /** Sets the prototype of `o`; returns `o`. */
    setPrototypeOf(o: any, proto: object | null): any;
    /** The object's own properties with symbol keys. */
    getOwnPropertySymbols(o: any): symbol[];
}

interface String {
    /** The code point at `pos` (a surrogate pair read as one). */
    codePointAt(pos: number): number | undefined;
    /** Whether `searchString` occurs in the text at or after `position`. */
    includes(searchString: string, position?: number): boolean;
    /** Whether the text ends with `searchString` (the text taken up to `endPosition`). */
    endsWith(searchString: string, endPosition?: number): boolean;
    /** The text `count` times over; a negative count throws a RangeError. */
    repeat(count: number): string;
    /** Whether the text starts with `searchString` at `position`. */
    startsWith(searchString: string, position?: number): boolean;
}

interface StringConstructor {
    /** The text of the code points given. */
    fromCodePoint(...codePoints: number[]): string;
}

interface NumberConstructor {
    /** The difference between 1 and the next number above it. */
    readonly EPSILON: number;
    /** 2^53 - 1, the largest integer a number holds exactly. */
    readonly MAX_SAFE_INTEGER: number;
    /** -(2^53 - 1). */
    readonly MIN_SAFE_INTEGER: number;
    /** Whether the value is a finite number (no conversion). */
    isFinite(number: unknown): boolean;
    /** Whether the value is a number with no fraction. */
    isInteger(number: unknown): boolean;
    /** Whether the value is NaN (no conversion). */
    isNaN(number: unknown): boolean;
    /** Whether the value is an integer a number holds exactly. */
    isSafeInteger(number: unknown): boolean;
    /** The global `parseFloat`. */
    parseFloat(string: string): number;
    /** The global `parseInt`. */
    parseInt(string: string, radix?: number): number;
}

interface Math {
    /** The cube root. */
    cbrt(x: number): number;
    /** The count of leading zero bits in the 32-bit form of `x`. */
    clz32(x: number): number;
    /** The square root of the sum of the squares. */
    hypot(...values: number[]): number;
    /** The 32-bit integer product. */
    imul(x: number, y: number): number;
    /** The base 10 logarithm. */
    log10(x: number): number;
    /** The base 2 logarithm. */
    log2(x: number): number;
    /** -1, 0 or 1 (or -0, NaN) by the sign of `x`. */
    sign(x: number): number;
    /** The integer part of `x`, the fraction dropped. */
    trunc(x: number): number;
}

interface RegExp {
    /** The expression's flags, as in `/a/gi.flags` (`'gi'`). */
    readonly flags: string;
}

interface SymbolConstructor {
    /** The method `instanceof` asks. */
    readonly hasInstance: unique symbol;
    /** Whether `concat` spreads an object. */
    readonly isConcatSpreadable: unique symbol;
    /** Present, but nothing in the engine iterates with it (there is no `for...of`). */
    readonly iterator: unique symbol;
    /** The method that turns an object into a primitive value. */
    readonly toPrimitive: unique symbol;
    /** The name `Object.prototype.toString` shows. */
    readonly toStringTag: unique symbol;
}

/** The traps the engine's `Proxy` calls; it has no others. */
interface ProxyHandler<T extends object> {
    get?(target: T, key: string | symbol, receiver: any): any;
    set?(target: T, key: string | symbol, value: any, receiver: any): boolean;
    has?(target: T, key: string | symbol): boolean;
    deleteProperty?(target: T, key: string | symbol): boolean;
    ownKeys?(target: T): ArrayLike<string | symbol>;
    apply?(target: T, thisArg: any, args: any[]): any;
    construct?(target: T, args: any[], newTarget: Function): object;
}

interface ProxyConstructor {
    /** An object whose reads, writes, `in`, `delete`, key listing, calls and `new` go to the handler's traps (`Proxy.revocable` is not there). */
    new <T extends object>(target: T, handler: ProxyHandler<T>): T;
}
declare var Proxy: ProxyConstructor;

// ---- the door API ------------------------------------------------------

/** A colour by number (0-15 for text, 0-7 for a background) or by name; the library takes names in any case. */
type QovaColor = number | 'black' | 'blue' | 'green' | 'cyan' | 'red' | 'magenta' | 'brown' | 'lightgray' |
    'lightgrey' | 'gray' | 'grey' | 'darkgray' | 'darkgrey' | 'lightblue' | 'lightgreen' | 'lightcyan' |
    'lightred' | 'lightmagenta' | 'yellow' | 'white';

/** The names `getkey` gives keys that are no character. */
type QovaKeyName = 'ENTER' | 'BACKSPACE' | 'TAB' | 'BACKTAB' | 'ESC' | 'UP' | 'DOWN' | 'LEFT' | 'RIGHT' |
    'HOME' | 'END' | 'PGUP' | 'PGDN' | 'INSERT' | 'DELETE' | 'F1' | 'F2' | 'F3' | 'F4' | 'F5' | 'F6' |
    'F7' | 'F8' | 'F9' | 'F10' | 'F11' | 'F12' | 'UNKNOWN';

/** A key: the character typed (control keys as their characters, Ctrl-C is `'\x03'`), or a key's name. */
type QovaKey = QovaKeyName | (string & {});

/** Why a door ended, as its exit handlers are told. */
type QovaEndReason = 'finished' | 'exit' | 'hangup' | 'time' | 'idle' | 'carrier' | 'error' | 'bbs';

/** What the caller was typing when the call ended inside `input()` or `editor()`. */
type QovaPartial = { kind: 'input'; text: string } | { kind: 'editor'; text: string; lines: string[] };

/** The caller, from the dropfile; `rows`, `cols` and `ansi` follow what `detectTerminal()` learns. The door cannot change them. */
interface QovaUser {
    /** The caller's name (CP437, whatever the BBS wrote). */
    readonly name: string;
    /** The caller's alias or handle. */
    readonly alias: string;
    /** The caller's user record number. */
    readonly number: number;
    /** The caller's security level. */
    readonly level: number;
    /** The node the caller is on. */
    readonly node: number;
    /** Screen rows: the dropfile's (24 when it has none, as DOOR32.SYS has not), or the terminal's after `detectTerminal()`. */
    readonly rows: number;
    /** Screen columns: 80, or the terminal's after `detectTerminal()`. */
    readonly cols: number;
    /** Whether the caller's terminal speaks ANSI: the dropfile's word, true once a terminal answers `detectTerminal()`. */
    readonly ansi: boolean;
    /** True when the console is the caller (`-L`, or no socket in the dropfile). */
    readonly local: boolean;
}

/** The run: the BBS, the dropfile and where things are. */
interface QovaSession {
    /** The BBS's name from the dropfile. */
    readonly bbs: string;
    /** The dropfile's kind: `'DOOR32.SYS'`, `'DOOR.SYS'`, ... or `'none'`. */
    readonly dropfile: string;
    /** The dropfile's full path. */
    readonly dropfilePath: string;
    /** qova's version. */
    readonly version: string;
    /** The log level (below 0: no QOVA.LOG, `-Q`). */
    readonly logLevel: number;
    /** The runtime library's directory, with a trailing `/`. */
    readonly libDir: string;
    /** The executable's directory, with a trailing `/` (QOVA.LOG is there). */
    readonly exeDir: string;
    /** The door's own path. */
    readonly script: string;
    /** The door's directory, with a trailing `/`: the place for the door's own files. */
    readonly doorDir: string;
}

/** The library's own lines to the caller; pipe codes work, and an empty text is not sent. */
interface QovaTexts {
    /** Default: "Are you still there? Press a key, or you will be disconnected." */
    idleWarning: string;
    /** Default: "You have been idle too long. Goodbye!" */
    idleHangup: string;
    /** Default: "Your time for this call is up. Returning you to the BBS." */
    timeUp: string;
    /** Default: "You have 5 minutes left in this call." */
    timeWarning5: string;
    /** Default: "You have 1 minute left in this call." */
    timeWarning1: string;
    /** The one polite line after an uncaught error. Default: "Sorry, this door has run into a problem and must close. The sysop has been told." */
    error: string;
    /** The prompt of `showFile` and of long plain menus. Default: "[More: Yes, No, Continuous]". */
    more: string;
    /** In the border of a pop-up's pages but the last. Default: "More: any key". */
    popupMore: string;
    /** The message editor at its last line. Default: "The message is full." */
    editorFull: string;
}

/** `input` options. */
interface QovaInputOptions {
    /** The longest value (default 80, 10 for a date). */
    max?: number;
    /** Columns the field takes on the screen; the field is drawn that wide (default: as long as the value, up to `max`). */
    width?: number;
    /** The field's text colour; the door's colours come back afterwards. */
    fg?: QovaColor;
    /** The field's background colour. */
    bg?: QovaColor;
    /** The text to start with. */
    value?: string;
    /** Shows this character for every one typed (passwords). */
    mask?: string;
    /** `'upper'`: letters become capitals; `'digits'`: 0-9 only; `'date'`: MM/DD/YYYY, the slashes come by themselves and Enter takes only a real date or nothing. */
    format?: 'upper' | 'digits' | 'date';
    /** The characters taken: a string of them, or a RegExp each must match. */
    allowed?: string | RegExp;
    /** Start in overwrite mode. */
    overwrite?: boolean;
    /** Return `{ value, key }` and no line end; the field also ends on Esc, Up, Down, Tab and Shift-Tab. */
    form?: boolean;
}

/** What a form field (`input({ form: true })`) returns. */
interface QovaFormResult {
    /** The text the field holds. */
    value: string;
    /** The key that ended the field. */
    key: 'ENTER' | 'ESC' | 'UP' | 'DOWN' | 'TAB' | 'BACKTAB';
}

/** `editor` options. */
interface QovaEditorOptions {
    /** The most lines (default 50). */
    lines?: number;
    /** The line width (default 79; never more than the caller's screen allows). */
    width?: number;
    /** The starting text, for quoting; long lines are wrapped. */
    text?: string;
    /** The title over the full-screen editor (default "Message editor"). */
    title?: string;
}

/** A menu item with a hot key. */
interface QovaMenuItem {
    /** The item's text; pipe codes are taken out and give no colour. */
    text: string;
    /** The hot key that chooses it (its first character, either case). */
    key?: string;
}

/** `menu` options. */
interface QovaMenuOptions {
    /** The column the bar starts at, 1-based; an item's text starts one column to its right. */
    x?: number;
    /** The row of the first item, 1-based; only with `x`. Without it the menu starts on the cursor's row. */
    y?: number;
    /** The most rows the lightbar takes; longer menus scroll inside them. */
    height?: number;
    /** The index of the item lit first. */
    selected?: number;
    /** The bar's width (default: the longest item and room for the scroll signs). */
    width?: number;
    /** The items' text colour (default light grey). */
    fg?: QovaColor;
    /** The items' background (default black). */
    bg?: QovaColor;
    /** The bar's text colour (default white). */
    barFg?: QovaColor;
    /** The bar's background (default blue). */
    barBg?: QovaColor;
    /** The question after a plain list (default "Your choice: "). */
    prompt?: string;
}

/** Hot keys: a string of characters (`'QX'`, case does not count) or an array of characters and key names (`['ESC', 'Q']`). */
type QovaHotKeys = string | QovaKey[];

/** `showFile` options. */
interface QovaShowFileOptions {
    /** Keys that interrupt the file; it returns the one typed, as listed. Without hot keys the door's type-ahead is left alone. */
    hotkeys?: QovaHotKeys;
    /** `false` shows the whole file without "more" prompts (default `true`). */
    more?: boolean;
    /** Pipe codes in the file become colours, for `.txt` files written by hand (default `false`). */
    pipes?: boolean;
    /** Clear the screen first (default `false`). */
    cls?: boolean;
}

/** `box` and `openWindow` options. */
interface QovaBoxOptions {
    /** `'single'` ┌─┐, `'double'` ╔═╗ or `'none'`. */
    border?: 'single' | 'double' | 'none';
    /** The border's colour (default grey). */
    color?: QovaColor;
    /** The inside's background (default black). */
    background?: QovaColor;
    /** In the top border; pipe codes work. */
    title?: string;
    /** Default white. */
    titleColor?: QovaColor;
    /** Centred in the bottom border. */
    footer?: string;
    footerColor?: QovaColor;
    /** Lines drawn inside from the top and cut to fit: a string with `\n` or an array; pipe codes work. */
    text?: string | string[];
    /** Default: the border's colour. */
    textColor?: QovaColor;
    /** `false` leaves the inside as it was; only the sides are drawn. */
    fill?: boolean;
}

/** `popup` options: those of `box` (defaults: double border, yellow on blue, white text), and the keys that close it. */
interface QovaPopupOptions extends QovaBoxOptions {
    /** The keys that close it, as for `hotkeys`; any key when omitted. */
    keys?: QovaHotKeys;
    /** In the bottom border (default "Press a key"); without ANSI it follows the box. */
    prompt?: string;
    /** The prompt's colour. */
    promptColor?: QovaColor;
}

/** A box drawn over the screen that `close()` takes away again. */
interface QovaWindow {
    readonly col: number;
    readonly row: number;
    readonly width: number;
    readonly height: number;
    /** Puts back the cells under the box, the cursor and the colours; `false` when there was nothing to put back (a second call, no ANSI, a screen the library does not know). */
    close(): boolean;
}

/** One cell of the caller's screen, with the colours as the caller sees them (bold makes the foreground bright, reverse swaps them). */
interface QovaCell {
    char: string;
    fg: number;
    bg: number;
    bold: boolean;
    blink: boolean;
    underline: boolean;
    reverse: boolean;
}

/** The caller's screen as the library knows it; rows and columns count from 1. */
interface QovaScreenModel {
    rows: number;
    cols: number;
    cursor: { col: number; row: number };
    /** The current colours, as a blank cell in them. */
    color: QovaCell;
    /** The row's text without its trailing blanks. */
    text(row: number): string;
    /** The cell, or null outside the screen. */
    cell(col: number, row: number): QovaCell | null;
}

/** What `saveScreen` keeps: give it back to `restoreScreen`. */
interface QovaScreenToken {
    readonly rows: number;
    readonly cols: number;
}

/** `notify` and `setNoticeStyle` options. */
interface QovaNoticeOptions {
    /** `'bottom'` (default): the bottom row, more rows for a long text; `'top'`: the top row; `'popup'`: a box in the middle of the screen. */
    where?: 'bottom' | 'top' | 'popup';
    /** Default white. */
    color?: QovaColor;
    /** Default blue. */
    background?: QovaColor;
    /** How long it stays without a key (default 10); 0: until a key. */
    seconds?: number;
    /** Rings the terminal's bell first (`notify` only). */
    bell?: boolean;
}

/** A caller in this door, as `nodes()` lists them. */
interface QovaNodeEntry {
    node: number;
    name: string;
    alias: string;
    /** When the caller entered the door: milliseconds since 1970, as `Date.now()` gives. */
    since: number;
    /** What the caller is doing, as their `setActivity` said. */
    activity: string;
}

/** Who sent a message. */
interface QovaSender {
    node: number;
    name: string;
    alias: string;
}

/** `updateJSON` options. */
interface QovaUpdateJSONOptions {
    /** Milliseconds to wait for the lock (default 10000). */
    timeout?: number;
    /** The value `fn` gets when there is no file yet (default `{}`; a copy). */
    empty?: any;
}

/** `console.log` and its kin: a debugging line for the sysop's screen and QOVA.LOG, never for the caller. */
interface QovaConsole {
    /** Writes the values, separated by blanks (objects as JSON, errors with their stack), as one line on the sysop's screen and in QOVA.LOG after the door's name. Never to the caller. */
    log(...values: any[]): void;
    /** The same as `console.log`. */
    info(...values: any[]): void;
    /** The same as `console.log`. */
    warn(...values: any[]): void;
    /** The same as `console.log`. */
    error(...values: any[]): void;
    /** The same as `console.log`. */
    debug(...values: any[]): void;
}

/** The host's own functions (docs/files.md, docs/caller.md, docs/network.md). Strings cross as bytes, one per character 0-255. */
interface QovaNative {
    /** Opens a file into the lowest free handle (0-255); the handle, or -1 (cause in `ferr()`). Mode letters: `r`, `w`, `a`, `e` (exclusive create), `+`. */
    fopen(path: string, mode: string): number;
    /** Closes the handle. */
    fclose(handle: number): void;
    /** Up to `count` bytes (without a count, the rest of the file); `""` at the end; null for a handle that is not open. */
    fread(handle: number, count?: number): string | null;
    /** The next line without its line end; null at the end of the file. */
    freadln(handle: number): string | null;
    /** The bytes written, or -1 (cause in `ferr()`). */
    fwrite(handle: number, text: string): number;
    /** Sets the position, counted from the start of the file. */
    fseek(handle: number, position: number): void;
    /** The position, or -1. */
    ftell(handle: number): number;
    /** The file's size, or -1. */
    fsize(handle: number): number;
    /** True when the file now has that length. */
    ftrunc(handle: number, size: number): boolean;
    /** Drops the read-ahead, so the next `freadln` reads the file again. */
    fflush(handle: number): void;
    /** True when the record lock was taken (`lock` true) or released; `length` 0 means to the end of the file; never waits. */
    flock(handle: number, start: number, length: number, lock: boolean): boolean;
    /** The error number of the last failed `fopen` or `fwrite`; never cleared. */
    ferr(): number;
    /** True for any existing file, directory or device. */
    exists(path: string): boolean;
    /** True for a directory. */
    isdir(path: string): boolean;
    /** True when the file was deleted (never a directory). */
    remove(path: string): boolean;
    /** True when renamed; an existing file at `newPath` is replaced. */
    rename(oldPath: string, newPath: string): boolean;
    /** True when the whole source was copied. */
    copy(source: string, target: string): boolean;
    /** The size in bytes of the path, or of the first match of a pattern; -1. */
    psize(path: string): number;
    /** The modification time in seconds since 1970 UTC; -1 for a directory or a missing path. */
    pdate(path: string): number;
    /** True when the directory exists afterwards (missing parents are made). */
    mkdir(path: string): boolean;
    /** The paths matching the pattern (`*` and `?` in the last part). */
    dir(pattern: string): string[];
    /** The whole file as one string, or null. */
    readfile(path: string): string | null;
    /** The absolute path, `.` and `..` resolved, `~` as HOME. */
    fullpath(path: string): string;
    /** Pauses the whole door. */
    sleep(ms: number): void;
    /** A millisecond clock for intervals. */
    ticks(): number;
    /** Sends the bytes to the caller (and the local screen) past the library. */
    cwrite(text: string): void;
    /** Writes to the local sysop screen only. */
    local(text: string): void;
    /** The first chunk of caller input within `ms`; `""` on time-out, null once the caller is gone. */
    cread(ms?: number): string | null;
    /** Whether the caller is still there. */
    online(): boolean;
    /** Marks the caller as gone; the door goes on. */
    hangup(): void;
    /** Sets the console window's title. */
    title(text: string): void;
    /** Appends one line to QOVA.LOG. */
    log(text: string): void;
    /** The environment variable's value; `""` when unset. */
    getenv(name: string): string;
    /** `[thread, its global object]`: a fresh global environment whose global inherits from `proto`. */
    newglobal(proto?: object): [object, object];
    /** The compiled global code, bound to the thread `target` when it is one, or `{ error }` with the compile error. */
    compile(target: object | null, source: string, fileName: string): Function | { error: Error };
    /** A network handle (0-31), or -1 when all are in use. */
    net_open(): number;
    /** True when connected within `timeout` milliseconds. */
    net_connect(handle: number, host: string, port: number, timeout: number): boolean;
    /** True when the connection now runs over TLS, the certificate checked against `host`. */
    net_tls(handle: number, host: string): boolean;
    /** The bytes sent; -1 when nothing could be sent. */
    net_send(handle: number, data: string): number;
    /** The bytes of one read of up to `max`; `""` when nothing came within `timeout`; null when the connection has ended. */
    net_recv(handle: number, max: number, timeout: number): string | null;
    /** True when the connection is readable (or writable) within `timeout`. */
    net_poll(handle: number, timeout: number, forWriting?: boolean): boolean;
    /** Releases the handle and its connection. */
    net_close(handle: number): void;
    /** True until a send or receive fails or the other end closes. */
    net_connected(handle: number): boolean;
    /** The text of the latest failure on the handle (`""` when none). */
    net_error(handle: number): string;
    /** Runs the command with `/bin/sh -c` and waits: its exit code 0-255 (127: not found; 255: could not run). */
    exec(command: string): number;
}

// ---- the caller and the session ----

/** The caller: `name`, `alias`, `number`, `level`, `node`, `rows`, `cols`, `ansi`, `local`. */
declare const user: QovaUser;
/** The run: `bbs`, `dropfile`, `dropfilePath`, `version`, `logLevel`, `libDir`, `exeDir`, `script`, `doorDir`. */
declare const session: QovaSession;
/** The words after the door's name on the command line. */
declare const args: string[];
/** The library's own lines to the caller, for a door to replace (pipe codes work; an empty text is not sent). */
declare const texts: QovaTexts;
/** Seconds left in this call, from the dropfile. When time runs out the caller is told and the door ends (exit code 7). */
declare function timeLeft(): number;
/** Hang up on a caller who types nothing for this long (default 300; 0 turns it off). A warning comes a minute before (half the time for limits under two minutes). */
declare function setIdleTimeout(seconds: number): void;
/** Time-left warnings at 5 minutes and 1 minute: on by default, `setTimeWarnings(false)` turns them off. */
declare function setTimeWarnings(on?: boolean): void;
/** Whether the caller is still there. */
declare function online(): boolean;
/** Drops the caller and ends the door (reason `'hangup'`, exit code 5). */
declare function hangup(): never;
/** Ends the door with that exit code (default 0); exit handlers run first. Inside an exit handler it ends only that handler, and the code stays. */
declare function exit(code?: number): never;
/** Runs `fn(reason, code, partial)` when the door ends for any reason: the place to tidy up. Handlers run newest first, 10 seconds each. */
declare function atexit(fn: (reason: QovaEndReason, code: number, partial: QovaPartial | null) => void): void;

// ---- output ----

/** Sends text: pipe codes (`|00`-`|15` foreground, `|16`-`|23` background, `||` a pipe) become colours; a lone `\n` becomes CR LF. */
declare function write(...text: Array<string | number | boolean>): void;
/** `write` and a line end. */
declare function writeln(...text: Array<string | number | boolean>): void;
/** Sends bytes exactly as they are (no pipe codes, no line-end change): for ANSI art. */
declare function send(bytes: string | number): void;
/** Clears the screen (form feed without ANSI). */
declare function cls(): void;
/** Moves the cursor, 1-based (ANSI only). */
declare function gotoxy(col: number, row: number): void;
/** Sets colours by name (`'yellow'`, `'lightblue'`, ...) or number 0-15 (background 0-7); one left out (or unknown) stays as it is. */
declare function color(fg?: QovaColor | null, bg?: QovaColor | null): void;
/** Back to light grey on black. */
declare function reset(): void;
/** Returns to the start of the line and clears it. */
declare function clearLine(): void;
/** Shows text on the sysop's screen only. */
declare function local(text: string | number): void;
/** Sets the sysop console's window title. */
declare function title(text: string): void;
/** The text as the CP437 bytes a caller would get: characters above U+00FF become their CP437 byte (or `?`). */
declare function cp437(text: string): string;

// ---- pipe codes as text ----

/** The text with every `|` doubled: `write(escapePipes(s))` shows `s` exactly. */
declare function escapePipes(text: string): string;
/** The text as a caller sees it: `|00`-`|23` removed, `||` as one `|`. */
declare function stripPipes(text: string): string;
/** The text padded with blanks (or cut) to `width` characters as shown; pipe codes take no room and are kept. */
declare function pad(text: string | number, width: number, align?: 'left' | 'right' | 'center'): string;
/** The text with the blanks before it that centre it on a line of `width` (default: the caller's width); no blanks after it. */
declare function center(text: string, width?: number): string;
/** The text as lines of at most `width` characters as shown (default: the caller's width less one), broken at blanks; each line starts with the colour codes in force there. */
declare function wrap(text: string, width?: number): string[];

// ---- files shown, boxes and windows ----

/**
 * Shows a text or ANSI file a page at a time. `name` is relative to the door's directory, usually without an
 * extension: an ANSI caller gets `name.ans`, then `.asc`, then `.txt`; others `.asc`, then `.txt`.
 * Returns `false` when there is no file to show, `''` when the caller saw it all, `'STOP'` when the caller
 * stopped at a prompt, or the hot key that interrupted it.
 */
declare function showFile(name: string, options?: QovaShowFileOptions): false | string;
/** Draws a box with its top-left corner at (`col`, `row`), `width` by `height` with the border; the cursor ends at the start of the first line inside. */
declare function box(col: number, row: number, width: number, height: number, options?: QovaBoxOptions): void;
/** Draws a box in the middle of the screen with `text` (wrapped to fit, a page at a time when long) and waits for a key: returns the key, as listed in `keys`. What was under it comes back. */
declare function popup(text: string | string[], options?: QovaPopupOptions): string;
/** Draws a box as `box` does and returns a window whose `close()` puts back what was under it. */
declare function openWindow(col: number, row: number, width: number, height: number, options?: QovaBoxOptions): QovaWindow;

// ---- input ----

/**
 * One key: the character typed, or a name (`ENTER`, `BACKSPACE`, `TAB`, `BACKTAB`, `ESC`, `UP`, `DOWN`, `LEFT`,
 * `RIGHT`, `HOME`, `END`, `PGUP`, `PGDN`, `INSERT`, `DELETE`, `F1`-`F12`, `UNKNOWN`). Without `ms` it waits;
 * null when nothing came within `ms` milliseconds, and at once when called while the library is already
 * reading keys (from a finalizer, or an exit handler after the caller has gone).
 */
declare function getkey(): QovaKey;
declare function getkey(ms: number): QovaKey | null;
/** A line the caller typed, in a field editor (a plain line without ANSI), followed by a line end. */
declare function input(options?: QovaInputOptions & { form?: false }): string;
/** A form field: `{ value, key }` with the key that ended it, and no line end. */
declare function input(options: QovaInputOptions & { form: true }): QovaFormResult;
/** A line (`form` false or absent) or a form field's `{ value, key }` (`form` true). */
declare function input(options: QovaInputOptions): string | QovaFormResult;
/** A message of several lines (lines joined with `"\n"`), or `null` when the caller aborts. Ctrl-Z saves; Esc asks "Save, Abort or Continue?". */
declare function editor(options?: QovaEditorOptions): string | null;
/** One of the characters in `keys`, either case, returned as written in `keys`; Enter takes `byDefault`. Echoed with a line end unless `{ echo: false }`. */
declare function getAnswer(keys: string, byDefault?: string | null, options?: { echo?: boolean }): string;
/** Lets the caller pick one item: its index, `-1` for Esc. A lightbar for ANSI callers, a lettered or numbered list otherwise. */
declare function menu(items: Array<string | QovaMenuItem>, options?: QovaMenuOptions): number;
/** Waits for any key under `prompt` (default "[Press any key]"), then clears the line. */
declare function pause(prompt?: string): void;
/** `true` or `false`; Enter takes the default (yes unless `false`). */
declare function yesno(question: string, byDefault?: boolean): boolean;
/** Drops the keys typed ahead, those the library holds and those still waiting on the connection. */
declare function flushKeys(): void;
/**
 * Asks the caller's terminal for its size, waiting at most `ms` milliseconds (default 1000). A terminal that
 * answers speaks ANSI: `user.ansi` becomes true and `user.rows` and `user.cols` take its size. One that does
 * not answer changes nothing. Returns what `user` holds afterwards, and whether the terminal answered.
 */
declare function detectTerminal(ms?: number): { ansi: boolean; rows: number; cols: number; answered: boolean };

// ---- the caller's screen ----

/** The screen as the library knows it, or `null` (no ANSI, no clear screen yet, or more output than it keeps). */
declare function screenModel(): QovaScreenModel | null;
/** Keeps the cells of that rectangle (the whole screen without arguments) with the cursor and colours; `null` when the library does not know the screen. */
declare function saveScreen(col?: number, row?: number, width?: number, height?: number): QovaScreenToken | null;
/** Puts back the cells kept in `token` that have changed since, then the cursor and colours; `false` when there is nothing to put back. */
declare function restoreScreen(token: QovaScreenToken | null): boolean;
/** Draws every cell of the screen again from the model; `false` when the library does not know the screen. */
declare function redrawScreen(): boolean;
/** Shows a notice that goes away by itself (at the caller's next key or after its time) and leaves the screen as it was. */
declare function notify(text: string, options?: QovaNoticeOptions): void;
/** Sets `where`, `color`, `background` and `seconds` for every notice after it, the library's own included. */
declare function setNoticeStyle(options: QovaNoticeOptions): void;
/** The door's own way to draw its whole screen again after a notice or Ctrl-R (it must not wait for keys); `null` goes back to the library's way. */
declare function onRedraw(fn: (() => void) | null): void;

// ---- files shared by nodes ----

/** The whole file as a string, or `null`. */
declare function readText(path: string): string | null;
/** Replaces a file in one step (a temporary file renamed over it); `false` when it could not (see `fileError()`). */
declare function writeText(path: string, text: string | number): boolean;
/** Appends one line; lines from nodes appending at once never mix. `false` when the line could not be written whole. */
declare function appendLine(path: string, line: string | number): boolean;
/**
 * Under an exclusive lock (on `path + '.lock'`), calls `fn(currentText)` (`''` for a file that does not exist
 * yet) and writes what it returns; `undefined` or `null` leaves the file alone. `false` when the lock did not come
 * within `ms` (default 10000), the file cannot be read, or the new text could not be written.
 */
declare function updateFile(path: string, fn: (text: string) => string | null | undefined | void, ms?: number): boolean;
/** Why the last `writeText`, `appendLine`, `updateFile` or `updateJSON` returned `false`, in words for the log; `''` after one that worked. */
declare function fileError(): string;
/** The file's value; `empty` (default `null`) when the file does not exist or holds only blanks. Throws a `SyntaxError` naming a file that is not JSON. */
declare function readJSON(path: string, empty?: any): any;
/**
 * Under the lock of `updateFile`, calls `fn(value)` (a copy of `empty`, default `{}`, when there is no file yet)
 * and writes the result as indented JSON: `fn` may change the value in place and return nothing, or return a new
 * value; `null` leaves the file alone. `options`: milliseconds to wait for the lock, or `{ timeout, empty }`.
 */
declare function updateJSON(path: string, fn: (value: any) => any, options?: number | QovaUpdateJSONOptions): boolean;

// ---- doors with many callers ----

/** The callers in this door now, this one included, by node. */
declare function nodes(): QovaNodeEntry[];
/** What this caller is doing, for the others' lists. */
declare function setActivity(text: string): boolean;
/** A message to one node; `false` when no caller is in this door on that node. */
declare function sendNode(node: number, text: string): boolean;
/** The message to every other node in the door; how many nodes it reached. */
declare function broadcast(text: string): number;
/** `fn(from, text)` is called for each message while the door waits; `null` goes back to notices. */
declare function onMessage(fn: ((from: QovaSender, text: string) => void) | null): void;

// ---- a door in more files ----

/** Runs another file of the door as if its text stood in the door: `true` when it ran now, `false` when it had run before. */
declare function include(path: string): boolean;
/** Loads a module (a file that fills `exports` or sets `module.exports`) and returns its exports; later calls return the same exports. */
declare function require(path: string): any;

// ---- everything else ----

/** Adds a line to QOVA.LOG. */
declare function log(text: string | number): void;
/** Pauses (and ends the door if the caller has gone meanwhile). */
declare function sleep(ms: number): void;
/** A millisecond clock. */
declare function ticks(): number;
/** Debugging lines for the sysop's screen and QOVA.LOG, never the caller: `console.log('score', score, player)`. */
declare const console: QovaConsole;
/** The host's own functions: files by handle, paths, `exec`, `getenv`, outbound network connections. */
declare const native: QovaNative;

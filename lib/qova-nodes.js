// Doors with many callers: who else is in this door now, and messages
// between its nodes. Loaded on the first call of nodes(), setActivity(),
// sendNode(), broadcast() or onMessage(); that first call also enters the
// node in the door's list, so a door that never asks pays nothing.
//
// Everything lives in the folder <door>.nodes/ beside the door script, one
// set of files per node number:
//   <n>.live   held under a record lock for the node's whole life; the kernel
//              drops it when the process dies however it dies, so a node is
//              alive exactly when another process cannot take that lock
//   <n>.json   who the node is: { node, name, alias, since, activity }
//   <n>.inbox  messages to the node, one JSON line each, appended under the
//              lock of <n>.inbox.lock (the one appendLine uses)
// A process's record locks on a file all go when it closes any descriptor of
// that file, so this node never opens its own .live file twice, and never
// tests its own liveness.
(function (kit) {
    var N = kit.N, user = kit.user;
    var WAKE_MS = 150;     // how often a waiting door looks at its inbox
    var LOCK_MS = 3000;    // the longest a send waits for an inbox's lock

    var script = kit.session.script;
    var base = script.slice(script.lastIndexOf('/') + 1).replace(/\.js$/i, '');
    var dir = kit.session.doorDir + base + '.nodes/';
    var me = user.node;
    var record = null;     // this node's entry, once registered
    var liveHandle = -1;
    var handler = null;
    var pending = [];      // messages taken from the inbox, not yet given to the door
    var delivering = false;

    function live(n) { return dir + n + '.live'; }
    function entry(n) { return dir + n + '.json'; }
    function inbox(n) { return dir + n + '.inbox'; }

    // Another node is alive while its .live file stays locked.
    function alive(n) {
        var h = N.fopen(live(n), 'r+');
        if (h < 0) return false;
        var free = N.flock(h, 0, 0, true);
        if (free) N.flock(h, 0, 0, false);
        N.fclose(h);
        return !free;
    }

    // Runs `work` under the lock of node n's inbox; false when it did not come.
    function withInbox(n, work) {
        var lock = kit.takeLock(inbox(n), LOCK_MS);
        if (lock < 0) return false;
        try {
            return work();
        } finally {
            kit.releaseLock(lock);
        }
    }

    function register() {
        if (record) return true;
        N.mkdir(dir);
        var h = N.fopen(live(me), 'a');
        if (h < 0) {
            N.log('nodes: cannot open ' + live(me) + ' (error ' + N.ferr() + '); this node stays unlisted');
            return false;
        }
        // a node listing the door or sending may test the lock for a moment
        var until = N.ticks() + LOCK_MS;
        while (!N.flock(h, 0, 0, true)) {
            if (N.ticks() >= until) {
                N.fclose(h);
                N.log('nodes: ' + live(me) + ' is held by another process; this node stays unlisted');
                return false;
            }
            N.sleep(5);
        }
        liveHandle = h;
        // what a node of this number left behind when it died is not ours
        withInbox(me, function () {
            var t = N.fopen(inbox(me), 'w');
            if (t >= 0) N.fclose(t);
            return true;
        });
        record = { node: me, name: user.name, alias: user.alias, since: Date.now(), activity: '' };
        kit.writeText(entry(me), JSON.stringify(record));
        kit.onWait(deliver, WAKE_MS);
        kit.onFinish(leave);
        return true;
    }

    // The node's entry goes first, then its lock; a send that held the
    // inbox's lock before us has written a message nobody will read (the
    // node ended), one after us sees the node gone.
    function leave() {
        if (!record) return;
        withInbox(me, function () {
            N.remove(entry(me));
            N.fclose(liveHandle);
            liveHandle = -1;
            N.remove(inbox(me));
            return true;
        });
        if (liveHandle >= 0) {
            N.remove(entry(me));
            N.fclose(liveHandle);
        }
        record = null;
    }

    function who() {
        return { node: record.node, name: record.name, alias: record.alias };
    }

    function copy(r) {
        return { node: r.node, name: r.name, alias: r.alias, since: r.since, activity: r.activity };
    }

    function nodeOf(path) {
        var m = /\/(\d+)\.json$/.exec(path);
        return m ? +m[1] : -1;
    }

    // The nodes in this door now, this one included, by node number.
    function nodes() {
        kit.guard();
        register();
        var found = [];
        var paths = N.dir(dir + '*.json');
        for (var k = 0; k < paths.length; k++) {
            var n = nodeOf(paths[k]);
            if (n < 0) continue;
            if (n === me) {
                if (record) found.push(copy(record));
                continue;
            }
            if (!alive(n)) continue;
            try {
                var r = JSON.parse(N.readfile(paths[k]));
                if (r && r.node === n) found.push(copy(r));
            } catch (ignored) {
                // being replaced this moment: the node shows next time
            }
        }
        return found.sort(function (a, b) { return a.node - b.node; });
    }

    function setActivity(text) {
        kit.guard();
        if (!register()) return false;
        record.activity = text === undefined || text === null ? '' : String(text);
        return kit.writeText(entry(me), JSON.stringify(record));
    }

    // Appends one message to node n's inbox while n is alive; false when it
    // is not (or its inbox could not take the line).
    function sendNode(n, text) {
        kit.guard();
        register();
        n = Number(n);
        if (!(n >= 0) || Math.floor(n) !== n || !record) return false;
        if (n !== me && !N.exists(live(n))) return false;  // never here: no lock file left behind
        var line = JSON.stringify({ from: who(), text: String(text) }) + '\n';
        return withInbox(n, function () {
            if (n !== me && !alive(n)) return false;
            var h = N.fopen(inbox(n), 'a');
            if (h < 0) return false;
            var size = N.ftell(h);
            var ok = N.fwrite(h, line) === line.length;
            if (!ok && size >= 0 && N.fsize(h) > size) N.ftrunc(h, size);
            N.fclose(h);
            return ok;
        });
    }

    // Sends to every other node in the door; how many it reached.
    function broadcast(text) {
        var list = nodes();
        var reached = 0;
        for (var k = 0; k < list.length; k++) {
            if (list[k].node !== me && sendNode(list[k].node, text)) reached++;
        }
        return reached;
    }

    function onMessage(fn) {
        kit.guard();
        register();
        handler = typeof fn === 'function' ? fn : null;
    }

    // Takes the whole inbox and empties it in one locked step, so each
    // message is taken exactly once.
    function takeInbox() {
        if (N.psize(inbox(me)) <= 0) return;
        withInbox(me, function () {
            var text = N.readfile(inbox(me));
            if (!text) return true;
            var h = N.fopen(inbox(me), 'w');
            if (h >= 0) N.fclose(h);
            var lines = text.split('\n');
            for (var k = 0; k < lines.length; k++) {
                if (lines[k] === '') continue;
                try {
                    var m = JSON.parse(lines[k]);
                    if (m && m.from && typeof m.text === 'string') pending.push(m);
                } catch (ignored) {
                    // only whole lines are ever appended
                }
            }
            return true;
        });
    }

    // Called on every wake-up while the door waits for keys or sleeps (at
    // least every WAKE_MS): gives the door its messages, one by one, to its
    // handler or as a notice. Looking costs one stat of the inbox, so it
    // looks every time: a wake-up for a key must not put the next look off.
    function deliver() {
        if (delivering || !record) return;
        delivering = true;
        try {
            if (pending.length === 0) takeInbox();
            while (pending.length > 0) {
                var m = pending.shift();
                var from = { node: m.from.node, name: m.from.name, alias: m.from.alias };
                if (handler) handler(from, m.text);
                else kit.notice(String(from.alias || from.name).replace(/\|/g, '||') + ' (node ' + from.node +
                                '): ' + m.text.replace(/\|/g, '||'), { color: 11 });
            }
        } finally {
            delivering = false;
        }
    }

    return { nodes: nodes, setActivity: setActivity, sendNode: sendNode, broadcast: broadcast, onMessage: onMessage };
})

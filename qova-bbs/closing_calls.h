#pragma once
// Connections whose call is over. Each first delivers what the caller is
// still owed (for a translated call, the rest of the door's output, read
// from the door's end of the pair as the caller takes it), then sends the
// end of the stream and reads the caller's last input until the caller
// closes too, so unread input does not turn the close into a reset that
// loses output. Delivery gets kFlushMs, the reading after it kLingerMs;
// what a caller has not taken by then is dropped, and one console line says
// how much. Nothing here waits on a connection: every step is one that
// poll said would not block.
#include <poll.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"
#include "console.h"
#include "out_queue.h"

// The door's last output reaches the caller within this long after it ends.
constexpr int64_t kFlushMs = 2000;
// A connection that has delivered everything has its last input read (and
// dropped) this long.
constexpr int64_t kLingerMs = 2000;

struct ClosingCall {
    int fd = -1;
    std::string who;                // the console's name for it: "node 1 127.0.0.1:41178"
    OutQueue out{kCallerQueueMax};  // owed to the caller
    int door_fd = -1;               // a translated call: the door's end of the pair, read to its end
    Cp437ToUtf8 to_utf8;            // that translation, as far as it got
    bool translate = true;          // false: the door's output goes to the caller as it is
    std::string_view farewell;      // a last text after everything else (static storage)
    bool hard = false;              // closed once delivered, without reading on
};

class ClosingCalls {
public:
    explicit ClosingCalls(Console& console) : console_(console) {}
    ~ClosingCalls() { close_all(); }
    ClosingCalls(const ClosingCalls&) = delete;
    ClosingCalls& operator=(const ClosingCalls&) = delete;

    // Takes over `call` and its descriptors, and starts delivering.
    void add(ClosingCall call, int64_t now);
    // Appends two pollfds per connection (the caller, the door's end or -1).
    void poll_set(std::vector<pollfd>& fds) const;
    // Acts on poll's answer for what poll_set appended, `count` entries from `fds`.
    void on_events(const pollfd* fds, size_t count, int64_t now);
    // The next deadline, 0 for none.
    int64_t next_deadline() const;
    void run_timers(int64_t now);
    // The BBS is stopping: every connection closes as soon as it has
    // delivered, those that have already done so at once.
    void stop();
    // Connections still delivering (a stopping BBS waits for them).
    bool delivering() const;
    // Closes everything at once.
    void close_all();
    size_t size() const { return calls_.size(); }

private:
    struct Entry {
        ClosingCall call;
        int64_t until = 0;        // delivering: when the rest is dropped; lingering: when it closes
        bool lingering = false;   // everything delivered, the end of the stream sent
        bool input_ended = false; // the caller sends no more
        bool done = false;        // closed, to be removed
    };
    void step(Entry& e, short caller_events, short door_events, int64_t now);
    void delivered(Entry& e, int64_t now);
    void drop_rest(Entry& e);
    void finish(Entry& e);

    Console& console_;
    std::vector<Entry> calls_;
};

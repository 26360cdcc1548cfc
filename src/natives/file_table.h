#pragma once
// Script file handles: a fixed table of 256 slots, each owning one open
// descriptor, its own file position and a read-ahead buffer for line
// reading; and `last_error`, the cause of the last failed open or write.
// Every transfer happens at the slot's position, never at the descriptor's
// own, and a negative position refuses the transfer.
#include <cstdint>
#include <string_view>

constexpr int kFileSlots = 256;
constexpr int32_t kReadAhead = 4096;
// The most one read from a pipe or device may return to a script.
constexpr int64_t kDeviceReadMax = 1 << 20;

struct FileSlot {
    bool in_use;            // the slot holds an open descriptor
    int32_t descriptor;
    int64_t position;       // where the next read or write starts
    bool append;            // every write goes to the end of the file
    char* buffer;           // kReadAhead bytes of read-ahead, used by line reading only
    int64_t buffer_start;   // file position of buffer[0]
    int32_t buffer_length;  // valid bytes in buffer; 0 means empty
};

struct FileHandleTable {
    FileSlot slots[kFileSlots];
};

// All zero (every slot free) until a file is opened, so its pages are not
// touched at start-up.
extern FileHandleTable file_table;
// errno of the last refused open, 24 for a full table, or errno of the last
// failed write; never cleared.
extern int32_t last_error;

// Frees every slot, closing nothing.
void file_table_clear();
// The slot of `handle` when it lies in 0..255 and is open; nullptr otherwise.
FileSlot* file_slot(int32_t handle);

struct FopenMode {
    int flags;    // open(2) flags, O_CLOEXEC included
    bool append;
};
// The open flags for a mode text: the letters r, w, a, e and + anywhere in
// it, everything else ignored.
FopenMode parse_fopen_mode(std::string_view mode);

// Opens `path` into the lowest free slot; the handle, or -1 with last_error set.
int32_t file_open(std::string_view path, std::string_view mode);
// Closes the descriptor and frees the slot.
void file_close(FileSlot& slot);

// Empties the buffer and returns how many bytes a read of `count` (to the
// end of the file when `to_end`) may need room for: never more than the file
// holds after the position (kDeviceReadMax for pipes and devices), 0 when
// nothing can be read.
int64_t file_read_room(FileSlot& slot, bool to_end, int32_t count);
// Reads up to `room` bytes at the slot's position in one call, without moving
// the position; the count read, 0 at the end, on failure or when refused.
int64_t file_read_at(const FileSlot& slot, char* out, int64_t room);

enum class LineRead { Line, End, NoMemory };
// Reads one line at the position (LF ends it, one trailing CR is dropped) and
// moves past it. `line` stays valid until the next call for any slot. `End`
// at the end of the file or when refused; `NoMemory` leaves the position alone.
LineRead file_read_line(FileSlot& slot, std::string_view& line);

// Writes `data` at the position (at the end in append mode) in one call; the
// bytes written, or -1 with last_error set.
int64_t file_write(FileSlot& slot, std::string_view data);
// Size of the open file, or -1; positions are left alone.
int64_t file_size(const FileSlot& slot);
// Sets the file's length; pulls the position back when it lay beyond. True on success.
bool file_truncate(FileSlot& slot, int64_t size);
// Takes (lock) or releases a write lock on `length` bytes from `start` (0:
// to the end of the file), without waiting. True when granted.
bool file_lock(FileSlot& slot, int64_t start, int64_t length, bool lock);

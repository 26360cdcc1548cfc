#include "natives/file_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "util/fd.h"

FileHandleTable file_table;
int32_t last_error = 0;

namespace {

// Kept apart from the slots: a buffer's pages are first written when its
// slot reads a line.
char read_ahead[kFileSlots][kReadAhead];

// Lines longer than what is left in the buffer are gathered here. An empty
// string is constant-initialised (C++20), so start-up writes nothing on the
// page that holds it.
std::string long_line;
constexpr size_t kLongLineKeep = 1 << 20;

void empty_buffer(FileSlot& slot) { slot.buffer_length = 0; }

// Reads the chunk at the position into the buffer; false at the end or on failure.
bool refill(FileSlot& slot) {
    slot.buffer_start = slot.position;
    ssize_t got = pread_retry(slot.descriptor, slot.buffer, size_t(kReadAhead), off_t(slot.position));
    slot.buffer_length = got > 0 ? int32_t(got) : 0;
    return got > 0;
}

}  // namespace

void file_table_clear() {
    for (int i = 0; i < kFileSlots; ++i) {
        FileSlot& s = file_table.slots[i];
        s.in_use = false;
        s.descriptor = -1;
        s.position = 0;
        s.append = false;
        s.buffer = read_ahead[i];
        s.buffer_start = 0;
        s.buffer_length = 0;
    }
}

FileSlot* file_slot(int32_t handle) {
    if (handle < 0 || handle >= kFileSlots) return nullptr;
    FileSlot& s = file_table.slots[handle];
    return s.in_use ? &s : nullptr;
}

FopenMode parse_fopen_mode(std::string_view mode) {
    bool r = false, w = false, a = false, e = false, plus = false;
    for (char c : mode) {
        switch (c) {
            case 'r': r = true; break;
            case 'w': w = true; break;
            case 'a': a = true; break;
            case 'e': e = true; break;
            case '+': plus = true; break;
            default: break;
        }
    }
    if (!r && !w && !a) r = true;
    int flags;
    if (!w && !a && !plus) flags = O_RDONLY;
    else if (r && !plus) flags = O_RDONLY;
    else if (!plus) flags = O_WRONLY;
    else flags = O_RDWR;
    if (e) flags |= O_CREAT | O_EXCL;
    else if (w) flags |= O_CREAT | O_TRUNC;
    else if (a) flags |= O_CREAT;
    // The system's own append flag makes appends from several nodes atomic.
    if (a) flags |= O_APPEND;
    // Commands run by exec must not inherit the door's files.
    flags |= O_CLOEXEC;
    return {flags, a};
}

int32_t file_open(std::string_view path, std::string_view mode) {
    FopenMode m = parse_fopen_mode(mode);
    std::string name(path);
    int fd = open_retry(name.c_str(), m.flags, 0666);
    if (fd < 0) {
        last_error = errno;
        return -1;
    }
    for (int i = 0; i < kFileSlots; ++i) {
        FileSlot& s = file_table.slots[i];
        if (s.in_use) continue;
        s.in_use = true;
        s.descriptor = fd;
        s.append = m.append;
        s.buffer = read_ahead[i];
        s.buffer_start = 0;
        s.buffer_length = 0;
        s.position = 0;
        if (m.append) {
            off_t end = ::lseek(fd, 0, SEEK_END);
            if (end > 0) s.position = end;
        }
        return i;
    }
    close_once(fd);
    last_error = EMFILE;
    return -1;
}

void file_close(FileSlot& slot) {
    close_once(slot.descriptor);
    slot.in_use = false;
    slot.descriptor = -1;
}

int64_t file_read_room(FileSlot& slot, bool to_end, int32_t count) {
    empty_buffer(slot);
    if (to_end) {
        // The remainder of the file, taken as a 32-bit count.
        int64_t size = file_size(slot);
        count = int32_t(uint32_t(uint64_t(size - slot.position)));
    }
    if (count <= 0 || slot.position < 0) return 0;
    struct stat st {};
    if (::fstat(slot.descriptor, &st) != 0) return 0;
    int64_t room = count;
    if (S_ISREG(st.st_mode)) {
        // Files under /proc report size 0 yet hold data: give them a device's room.
        int64_t left = st.st_size > slot.position ? st.st_size - slot.position : 0;
        room = std::min<int64_t>(room, std::max<int64_t>(left, st.st_size == 0 ? kDeviceReadMax : 0));
    } else {
        room = std::min<int64_t>(room, kDeviceReadMax);
    }
    return room;
}

int64_t file_read_at(const FileSlot& slot, char* out, int64_t room) {
    if (room <= 0 || slot.position < 0) return 0;
    ssize_t got = pread_retry(slot.descriptor, out, size_t(room), off_t(slot.position));
    return got > 0 ? got : 0;
}

LineRead file_read_line(FileSlot& slot, std::string_view& line) {
    if (slot.position < 0) return LineRead::End;
    const int64_t line_start = slot.position;
    bool got_data = false;
    bool gathering = false;
    for (;;) {
        if (slot.buffer_length == 0 || slot.position < slot.buffer_start ||
            slot.position >= slot.buffer_start + slot.buffer_length) {
            if (!refill(slot)) break;
        }
        const int32_t from = int32_t(slot.position - slot.buffer_start);
        const char* begin = slot.buffer + from;
        const size_t avail = size_t(slot.buffer_length - from);
        const char* lf = static_cast<const char*>(std::memchr(begin, '\n', avail));
        const size_t len = lf ? size_t(lf - begin) : avail;
        got_data = true;
        if (!gathering && lf) {
            // The common case: the whole line lies in the buffer.
            line = std::string_view(begin, len);
            slot.position += int64_t(len) + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            return LineRead::Line;
        }
        if (!gathering) {
            if (long_line.capacity() > kLongLineKeep) std::string().swap(long_line);
            long_line.clear();
            gathering = true;
        }
        try {
            long_line.append(begin, len);
        } catch (const std::bad_alloc&) {
            long_line.clear();
            std::string().swap(long_line);
            slot.position = line_start;
            return LineRead::NoMemory;
        }
        slot.position += int64_t(len);
        if (lf) {
            slot.position += 1;
            break;
        }
    }
    if (!got_data) return LineRead::End;
    line = long_line;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return LineRead::Line;
}

int64_t file_write(FileSlot& slot, std::string_view data) {
    empty_buffer(slot);
    if (slot.append) {
        off_t end = ::lseek(slot.descriptor, 0, SEEK_END);
        if (end < 0) {
            last_error = errno;
            return -1;
        }
        slot.position = end;
    } else if (slot.position < 0) {
        last_error = EINVAL;
        return -1;
    }
    if (data.empty()) return 0;
    // With O_APPEND the system places the bytes at the end itself, in the
    // same step as the write, so appends from other nodes cannot interleave.
    const ssize_t n = slot.append ? write_retry(slot.descriptor, data.data(), data.size())
                                  : pwrite_retry(slot.descriptor, data.data(), data.size(), off_t(slot.position));
    if (n <= 0) {
        last_error = errno;
        return n;
    }
    if (slot.append) {
        // Another node may have appended after our seek: the bytes end where
        // the descriptor now stands.
        off_t after = ::lseek(slot.descriptor, 0, SEEK_CUR);
        slot.position = after >= 0 ? int64_t(after) : slot.position + n;
    } else {
        slot.position += n;
    }
    return n;
}

int64_t file_size(const FileSlot& slot) {
    off_t here = ::lseek(slot.descriptor, 0, SEEK_CUR);
    off_t end = ::lseek(slot.descriptor, 0, SEEK_END);
    if (here >= 0) ::lseek(slot.descriptor, here, SEEK_SET);
    return end < 0 ? -1 : int64_t(end);
}

bool file_truncate(FileSlot& slot, int64_t size) {
    empty_buffer(slot);
    const int rc = ftruncate_retry(slot.descriptor, off_t(size));
    if (size < slot.position) slot.position = size;
    return rc == 0;
}

bool file_lock(FileSlot& slot, int64_t start, int64_t length, bool lock) {
    struct flock fl {};
    fl.l_type = lock ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(start);
    fl.l_len = off_t(length);
    const int rc = fcntl_lock_retry(slot.descriptor, F_SETLK, &fl);
    empty_buffer(slot);
    return rc == 0;
}

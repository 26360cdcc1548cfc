// The fopen mode letters over any mode text: the open flags depend only on
// which of r, w, a, e and + occur, and are the documented ones for that set
// of letters; the documented table's rows are checked first, at start-up.
#include <fcntl.h>

#include <string>

#include "fuzz_check.h"
#include "natives/file_table.h"

namespace {

enum Letter { R = 1, W = 2, A = 4, E = 8, P = 16 };

struct Mode {
    int access;    // O_RDONLY, O_WRONLY or O_RDWR
    int creation;  // 0, O_CREAT, O_CREAT|O_TRUNC or O_CREAT|O_EXCL
    bool append;
    bool operator==(const Mode&) const = default;
};

// The rules, as documented for door authors, for a set of letters.
Mode documented(int letters) {
    if (!(letters & (R | W | A))) letters |= R;  // read is assumed
    Mode m{};
    const bool plus = letters & P;
    if (plus) m.access = O_RDWR;
    else if ((letters & R) || !(letters & (W | A))) m.access = O_RDONLY;
    else m.access = O_WRONLY;
    m.creation = (letters & E) ? O_CREAT | O_EXCL : (letters & W) ? O_CREAT | O_TRUNC : (letters & A) ? O_CREAT : 0;
    m.append = letters & A;
    return m;
}

// What the product makes of a mode text; stops the run on stray flags.
Mode product(const std::string& text) {
    const FopenMode got = parse_fopen_mode(text);
    const int known = O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | O_APPEND | O_CLOEXEC;
    FUZZ_CHECK((got.flags & ~known) == 0, "flags outside the mode table");
    FUZZ_CHECK(got.flags & O_CLOEXEC, "script files must not pass to commands");
    // Append mode uses the system's own append flag, which keeps concurrent appends whole.
    FUZZ_CHECK(bool(got.flags & O_APPEND) == got.append, "append flag and O_APPEND disagree");
    return Mode{got.flags & O_ACCMODE, got.flags & (O_CREAT | O_EXCL | O_TRUNC), got.append};
}

int letters_of(const std::string& text) {
    int l = 0;
    for (char c : text) {
        l |= c == 'r' ? R : c == 'w' ? W : c == 'a' ? A : c == 'e' ? E : c == '+' ? P : 0;
    }
    return l;
}

// The rows of the mode table door authors read.
void check_documented_table() {
    const struct {
        const char* letters;
        Mode mode;
    } rows[] = {
        {"", {O_RDONLY, 0, false}},
        {"r", {O_RDONLY, 0, false}},
        {"r+", {O_RDWR, 0, false}},
        {"+", {O_RDWR, 0, false}},
        {"w", {O_WRONLY, O_CREAT | O_TRUNC, false}},
        {"w+", {O_RDWR, O_CREAT | O_TRUNC, false}},
        {"a", {O_WRONLY, O_CREAT, true}},
        {"a+", {O_RDWR, O_CREAT, true}},
        {"wa", {O_WRONLY, O_CREAT | O_TRUNC, true}},
        {"e", {O_RDONLY, O_CREAT | O_EXCL, false}},
        {"we", {O_WRONLY, O_CREAT | O_EXCL, false}},
        {"we+", {O_RDWR, O_CREAT | O_EXCL, false}},
        {"ae", {O_WRONLY, O_CREAT | O_EXCL, true}},
        {"rw", {O_RDONLY, O_CREAT | O_TRUNC, false}},
        {"ra", {O_RDONLY, O_CREAT, true}},
    };
    for (const auto& row : rows) {
        FUZZ_CHECK(documented(letters_of(row.letters)) == row.mode, "the rules disagree with the table");
        FUZZ_CHECK(product(row.letters) == row.mode, "a row of the mode table");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    check_documented_table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int letters = letters_of(text);
    FUZZ_CHECK(product(text) == documented(letters), "mode differs from the rules for its letters");
    // Only the set of letters counts: their order, repeats and other bytes do not.
    std::string canonical;
    for (const char* c = "rwae+"; *c; ++c)
        if (letters_of(std::string(1, *c)) & letters) canonical += *c;
    FUZZ_CHECK(product(text) == product(canonical), "order, repeats or other bytes changed the mode");
    return 0;
}

/*
 * Runs a libvterm terminal on the bytes a door sends and reads back what its caller would see.
 * feed strips telnet through telnet_, turns the CP437 left over into UTF-8 and writes it to the
 * emulator, whose answers on_output gathers in replies_ until take_replies hands them over. cell
 * reads one position, and row_text, text and screen_for_report build on it. The emulator holds a
 * pointer to the Screen and vt_ owns screen_, so the object must stay where it is and freeing vt_
 * ends both.
 */
#include "screen.h"

#include <vterm.h>

#include "util/text.h"

namespace {

// ANSI colour order (red before blue) to the PC order of the colour codes.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Colours that are not indexed, or lie past 15, give `fallback`. Bit 3 is the bright flag and
// survives the mapping: ANSI 9 has low bits 1, which map to 4, plus 8 gives 12.
int pc_colour(const VTermColor& c, int fallback) {
    if (!VTERM_COLOR_IS_INDEXED(&c) || c.indexed.idx > 15) return fallback;
    int idx = c.indexed.idx;
    return kAnsiToPc[idx & 7] + (idx & 8);
}

}  // namespace

Screen::Screen(int rows, int cols) : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &Screen::on_output, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
}

Screen::~Screen() { vterm_free(vt_); }

void Screen::on_output(const char* s, size_t len, void* self) {
    static_cast<Screen*>(self)->replies_.append(s, len);
}

void Screen::feed(std::string_view wire) {
    std::string data;
    telnet_.feed(wire, data);
    std::string utf8 = cp437_to_utf8(data);
    vterm_input_write(vt_, utf8.data(), utf8.size());
}

std::string Screen::take_replies() {
    std::string r;
    r.swap(replies_);
    return r;
}

Cell Screen::cell(int row, int col) const {
    Cell out;
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return out;
    VTermScreenCell c;
    if (!vterm_screen_get_cell(screen_, VTermPos{row, col}, &c)) return out;
    out.ch = c.chars[0] ? c.chars[0] : ' ';
    out.bold = c.attrs.bold;
    out.blink = c.attrs.blink;
    out.underline = c.attrs.underline != 0;
    out.reverse = c.attrs.reverse;
    out.fg = pc_colour(c.fg, 7);
    out.bg = pc_colour(c.bg, 0);
    // Bold has to be applied before the swap below, so that in reversed text the brightened colour
    // ends up as the background.
    if (out.bold && out.fg < 8) out.fg += 8;
    if (out.reverse) {
        int fg = out.fg;
        out.fg = out.bg;
        out.bg = fg;
    }
    return out;
}

std::string Screen::row_text(int row) const {
    std::string out;
    if (row < 0 || row >= rows_) return out;
    // Byte length up to the last character that is not a space; blanks inside the row stay, so "A
    // B  " keeps 3 bytes.
    size_t keep = 0;
    for (int col = 0; col < cols_; ++col) {
        uint32_t ch = cell(row, col).ch;
        append_utf8(out, ch);
        if (ch != ' ') keep = out.size();
    }
    out.resize(keep);
    return out;
}

std::string Screen::text() const {
    std::string out;
    for (int row = 0; row < rows_; ++row) out += row_text(row) + "\n";
    return out;
}

CursorPos Screen::cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return CursorPos{pos.row, pos.col};
}

std::string screen_for_report(const Screen& s) {
    CursorPos cur = s.cursor();
    std::string out = "    +" + std::string(size_t(s.cols()), '-') + "+\n";
    for (int row = 0; row < s.rows(); ++row) {
        std::string num = std::to_string(row + 1);
        out += std::string(3 - std::min<size_t>(3, num.size()), ' ') + num + (row == cur.row ? ">" : " ") + "|";
        std::string line = s.row_text(row);
        out += line;
        // pad to the width: count code points, not bytes
        int width = 0;
        for (char c : line)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
        out += std::string(size_t(std::max(0, s.cols() - width)), ' ') + "|\n";
        // The 5 spaces match the number, mark and bar before a row's text.
        if (row == cur.row) out += "     " + std::string(size_t(cur.col), ' ') + "^\n";
    }
    out += "    +" + std::string(size_t(s.cols()), '-') + "+\n";
    out += "    cursor at row " + std::to_string(cur.row + 1) + ", column " + std::to_string(cur.col + 1) + "\n";
    return out;
}

#pragma once
// The caller's terminal: a terminal emulator fed the door's telnet stream,
// CP437 text decoded as a CP437 terminal shows it.
#include <cstdint>
#include <string>
#include <string_view>

#include "caller_wire.h"

struct VTerm;
struct VTermScreen;

// One character cell. Colours use the PC numbering of the door's colour
// codes: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown,
// 7 grey, and 8-15 their bright forms.
struct Cell {
    uint32_t ch = ' ';
    int fg = 7;           // bold text counts as bright
    int bg = 0;
    bool bold = false;
    bool blink = false;
    bool underline = false;
    bool reverse = false;  // fg and bg are given as drawn, already swapped
};

struct CursorPos { int row = 0; int col = 0; };  // 0-based

class Screen {
public:
    Screen(int rows, int cols);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // Takes bytes from the door's socket: telnet commands removed, CP437 decoded.
    void feed(std::string_view wire);
    // What the terminal answers (e.g. a cursor position report), for the
    // door's socket; cleared by the call.
    std::string take_replies();
    // A row's text in UTF-8, blanks at its end cut off; "" outside the screen.
    std::string row_text(int row) const;
    // Every row's text, each ended by "\n".
    std::string text() const;
    CursorPos cursor() const;
    // The cell at `row`, `col`; a blank grey cell outside the screen.
    Cell cell(int row, int col) const;

private:
    static void on_output(const char* s, size_t len, void* self);
    int rows_, cols_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    TelnetReader telnet_;
    std::string replies_;
};

// The screen as text for a person: a row number before each row, ">" on the
// cursor's row and a "^" line under it at the cursor's column.
std::string screen_for_report(const Screen& s);

#pragma once
// Reading whole files, and the host's own text inputs (the runtime library
// and dropfiles): single-byte text, with a leading byte-order mark understood.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The bytes of the whole file at `path`; nullopt when it cannot be opened or
// read (a directory included).
std::optional<std::string> read_file(const std::string& path);
// The whole file at `path` as single-byte text; nullopt when it cannot be
// opened or read (a directory included). A UTF-8 or UTF-16 byte-order mark
// is removed and the text after it converted, characters above U+00FF
// becoming "?".
std::optional<std::string> read_text_file(const std::string& path);
// The byte-order marks read_text_file and decode_bom understand.
enum class TextBom { None, Utf8, Utf16Le, Utf16Be };
// The mark `raw` starts with; None when it starts with none.
TextBom bom_of(std::string_view raw);
// The mark's length in bytes: 3 for UTF-8, 2 for UTF-16, 0 for None.
size_t bom_size(TextBom bom);
// Text with a byte-order mark decoded as read_text_file does; other text unchanged.
std::string decode_bom(std::string_view raw);
// `text` split at CR LF, LF or CR; the line ends are not part of the lines,
// and a final line end gives no extra empty line.
std::vector<std::string> split_lines(std::string_view text);

#pragma once
// The door's files as a test reads and writes them. Doors keep their text in
// CP437, one byte a character, while a test's strings are Unicode, as the
// screen is: the text form converts, the bytes form gives each byte as the
// character U+0000-U+00FF of the same number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class FileForm { Text, Bytes };

// The UTF-8 a script gets for the file's bytes: CP437 decoded for Text
// (bytes below 0x80, control codes included, as they are), byte for byte for Bytes.
std::string file_to_script(std::string_view bytes, FileForm form);
// The file's bytes for a script's UTF-8 `text`, the reverse of
// file_to_script; nothing when a character has no byte in `form`, with
// `missing` set to the first such character.
std::optional<std::string> script_to_file(std::string_view text, FileForm form, uint32_t& missing);

// The one rule by which the programs show text that they did not write (a text from a file, a
// file name): in a plain line, escaped so that it can neither end the line nor drive a terminal;
// in JSON, as a strict UTF-8 string, with the bytes in hex beside it where they are not UTF-8.
#pragma once

#include <string>
#include <string_view>

// Appends bytes (a text from a file, or a file name) for a plain line: printable ASCII as it is,
// and valid UTF-8 sequences of characters that are not controls as they are; backslash as `\\`;
// line feed, carriage return and tab as `\n`, `\r`, `\t`; every other C0 control and DEL as
// `\xHH`; the C1 controls U+0080..U+009F as `\u00HH` (lowercase hex); every byte that is not part
// of a valid UTF-8 sequence (overlong forms, surrogates and code points above U+10FFFF are not
// valid) as `\xHH`. The result can never end a line or carry a control character, and loses
// nothing (the escape is reversible).
void AppendEscapedText(std::string& line, std::string_view bytes);

// Appends `"name":` and a JSON string to an object being written: where bytes are valid UTF-8,
// the string is them with JSON's escapes (`\"`, `\\`, `\n`, `\r`, `\t`, `\b`, `\f`, other C0 and
// DEL and the C1 controls as `\u00hh`); where they are not, the string is the text with each
// byte that is not part of a valid sequence as U+FFFD, followed by a second field
// `"name_hex":"..."` holding every byte of the original in lowercase hex, so that nothing is lost.
void AppendJsonTextField(std::string& object, std::string_view name, std::string_view bytes);

// True when bytes are valid UTF-8 (the rule above).
bool IsValidUtf8(std::string_view bytes);

#pragma once
// Console output. Every message is built whole and written with one write
// call, so lines of different workers never mix and a prompt is on the
// screen before input is read. Nothing is buffered inside the process.
#include <initializer_list>
#include <string>
#include <string_view>

namespace console {

void writeOut(std::string_view s);
void writeErr(std::string_view s);

// Joins the operands with single spaces and ends the line with "\n".
std::string joinLine(std::initializer_list<std::string_view> operands);
// Writes joinLine's line; without memory for it, the same bytes in pieces
// of 4 KiB. Never throws for want of memory.
void printLine(std::initializer_list<std::string_view> operands);

// A page path or link as a message shows it: control characters are
// written as escapes, so that a name cannot move the cursor, retitle the
// window, hide the lines after it or begin a line of its own. C0 and DEL as
// \a \b \f \n \r \t \v or \x1b; C1 (U+0080..U+009F, as UTF-8) as \u009b;
// a byte that is not valid UTF-8 as \xNN (its value, so the name's bytes
// can be told); a backslash as \\, so an escape is never the name's own
// text. Everything else is unchanged. The output files keep the bytes.
std::string printable(std::string_view s);

// A text between double quotes as a %q format shows it: \" and \\; \a \b
// \f \n \r \t \v; other control characters and 0x7F as \x1f; bytes that
// are not valid UTF-8 as \xNN; other non-printable characters as \uXXXX
// (\UXXXXXXXX above U+FFFF); printable non-ASCII characters unchanged.
std::string quote(std::string_view s);

}  // namespace console

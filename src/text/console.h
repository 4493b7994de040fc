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
void printLine(std::initializer_list<std::string_view> operands);

// Go's %q for a text: double quotes, backslash escapes for '"', '\\' and
// control characters.
std::string quote(std::string_view s);

}  // namespace console

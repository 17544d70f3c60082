#pragma once
// Paths in message lines: control characters shown as escapes, so that a name holding a line
// break or an escape sequence cannot forge or hide a line.
#include <string>
#include <string_view>

/// The path as `ls -b` prints it: \n \t \r \a \b \f \v, a backslash as \\, other bytes below
/// 0x20 and 0x7F as \ooo (three octal digits); every other byte (UTF-8 included) unchanged.
std::string PrintablePath(std::string_view Path);

#pragma once
// Paths as they are shown in messages.
#include <string>
#include <string_view>

/// Path with its control characters escaped as `ls -b` shows them: \n, \t, \r, \a, \b, \f, \v,
/// a backslash as \\, other bytes below 0x20 and 0x7F as \ooo (octal); UTF-8 text unchanged.
std::string PrintablePath(std::string_view Path);

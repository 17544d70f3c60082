#pragma once
// Paths as they are shown in messages.
#include <string>
#include <string_view>

/// Path with its control characters escaped as `ls -b` shows them: \n, \t, \r, \a, \b, \f, \v,
/// a backslash as \\, other bytes below 0x20, 0x7F, the C1 controls (U+0080 to U+009F, each of
/// their two bytes) and every byte that is not part of valid UTF-8 as \ooo (octal); other UTF-8
/// text unchanged.
std::string PrintablePath(std::string_view Path);

#pragma once
// Paths in message lines: one path, one line, whatever bytes its name holds.
#include <string>
#include <string_view>

/// Path with its control characters escaped as `ls -b` shows them: \n, \t, \r, \a, \b, \f, \v,
/// a backslash as \\, every other byte below 0x20 and 0x7F as three octal digits (\033). Every
/// other byte, valid UTF-8 text included, stays as it is.
std::string PrintablePath(std::string_view Path);

#pragma once
// A natural ("logical") order of strings, as file lists show names: "frame2" before "frame10".
#include <string_view>

/// <0, 0 or >0 as A sorts before, with or after B. Runs of decimal digits compare by their
/// numeric value (leading zeros ignored); other characters compare without regard to ASCII letter
/// case, and bytes of 0x80 and above compare as unsigned bytes. A string that is a prefix of the
/// other sorts first.
int StrCmpLogical(std::string_view A, std::string_view B);

#pragma once
// Numbers as the options give them: plain decimal digits, nothing around them (no sign, no
// space, no "0x"), one rule for every numeric option and for the numbers of a frame list.
#include <cstddef>
#include <cstdint>
#include <string_view>

/// Reads the digits at Text[Pos...] (one at least, at most 18) into Out and moves Pos past them;
/// false, Pos unchanged, when there is no digit there or more than 18 of them.
bool ReadDecimalDigits(std::string_view Text, std::size_t& Pos, std::int64_t& Out);

/// Text as a whole is a number from Min to Max in digits alone: Out holds it. "" and " 5",
/// "+5", "5 ", "-1" or "1e3" are not.
bool ParseDecimal(std::string_view Text, std::int64_t Min, std::int64_t Max, std::int64_t& Out);

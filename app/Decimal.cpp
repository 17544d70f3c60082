/*
 * Turns runs of decimal digits into 64-bit numbers; ParseDecimal reads through ReadDecimalDigits
 * and adds the whole-text and range checks.
 */
#include "app/Decimal.h"

namespace {

constexpr std::size_t kMostDigits = 18;  // any 18 digits fit in 63 bits

}  // namespace

bool ReadDecimalDigits(std::string_view Text, std::size_t& Pos, std::int64_t& Out) {
    std::size_t End = Pos;
    std::int64_t Value = 0;
    while (End < Text.size() && Text[End] >= '0' && Text[End] <= '9') {
        // Reached only with one more digit at hand, so 18 digits pass and a 19th fails; leading
        // zeros count too.
        if (End - Pos == kMostDigits) return false;
        Value = Value * 10 + (Text[End++] - '0');
    }
    if (End == Pos) return false;
    Pos = End;
    Out = Value;
    return true;
}

bool ParseDecimal(std::string_view Text, std::int64_t Min, std::int64_t Max, std::int64_t& Out) {
    std::size_t Pos = 0;
    std::int64_t Value = 0;
    if (!ReadDecimalDigits(Text, Pos, Value) || Pos != Text.size() || Value < Min || Value > Max) return false;
    Out = Value;
    return true;
}

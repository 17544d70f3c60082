#include "platform/NaturalCompare.h"

#include <cstddef>

namespace {

bool IsDigit(unsigned char C) { return C >= '0' && C <= '9'; }

unsigned char Fold(unsigned char C) { return C >= 'A' && C <= 'Z' ? static_cast<unsigned char>(C - 'A' + 'a') : C; }

}  // namespace

int StrCmpLogical(std::string_view A, std::string_view B) {
    std::size_t i = 0, j = 0;
    while (i < A.size() && j < B.size()) {
        const auto ca = static_cast<unsigned char>(A[i]), cb = static_cast<unsigned char>(B[j]);
        if (IsDigit(ca) && IsDigit(cb)) {
            // Compare the runs as numbers of any length: skip leading zeros, then the longer run
            // is the larger number, and runs of equal length compare digit by digit.
            while (i < A.size() && A[i] == '0') ++i;
            while (j < B.size() && B[j] == '0') ++j;
            std::size_t ei = i, ej = j;
            while (ei < A.size() && IsDigit(static_cast<unsigned char>(A[ei]))) ++ei;
            while (ej < B.size() && IsDigit(static_cast<unsigned char>(B[ej]))) ++ej;
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            for (; i < ei; ++i, ++j)
                if (A[i] != B[j]) return A[i] < B[j] ? -1 : 1;
            continue;
        }
        const unsigned char fa = Fold(ca), fb = Fold(cb);
        if (fa != fb) return fa < fb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < A.size()) return 1;
    if (j < B.size()) return -1;
    return 0;
}

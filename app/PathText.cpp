#include "app/PathText.h"

#include <algorithm>

#include "app/JsonWriter.h"

namespace {

// The letter of a C escape for C, or 0 when it has none.
char EscapeLetter(unsigned char C) {
    switch (C) {
        case '\n': return 'n';
        case '\t': return 't';
        case '\r': return 'r';
        case '\a': return 'a';
        case '\b': return 'b';
        case '\f': return 'f';
        case '\v': return 'v';
        case '\\': return '\\';
        default: return 0;
    }
}

}  // namespace

std::string PrintablePath(std::string_view Path) {
    std::string Out;
    Out.reserve(Path.size());
    const auto Octal = [&Out](unsigned char C) {
        Out += '\\';
        Out += char('0' + (C >> 6));
        Out += char('0' + ((C >> 3) & 7));
        Out += char('0' + (C & 7));
    };
    for (std::size_t i = 0; i < Path.size();) {
        const auto C = static_cast<unsigned char>(Path[i]);
        if (C >= 0x80) {
            // A valid sequence stands as it is, but for the C1 controls (U+0080 to U+009F, the two
            // bytes C2 80 to C2 9F); a byte of no valid sequence is escaped alone.
            const std::size_t Length = Utf8SequenceLength(Path, i);
            const bool C1 = Length == 2 && C == 0xC2 && static_cast<unsigned char>(Path[i + 1]) < 0xA0;
            if (Length == 0 || C1) {
                for (std::size_t k = 0; k < std::max<std::size_t>(Length, 1); ++k) Octal(static_cast<unsigned char>(Path[i + k]));
            } else {
                Out.append(Path.substr(i, Length));
            }
            i += std::max<std::size_t>(Length, 1);
        } else if (const char L = EscapeLetter(C)) {
            Out += '\\';
            Out += L;
            ++i;
        } else if (C < 0x20 || C == 0x7F) {
            Octal(C);
            ++i;
        } else {
            Out += Path[i++];
        }
    }
    return Out;
}

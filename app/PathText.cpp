#include "app/PathText.h"

namespace {

/// The letter of a control character's short escape, or 0 when it has none.
char ShortEscape(unsigned char C) {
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
    for (const char Ch : Path) {
        const auto C = static_cast<unsigned char>(Ch);
        if (const char E = ShortEscape(C)) {
            Out += '\\';
            Out += E;
        } else if (C < 0x20 || C == 0x7F) {
            Out += '\\';
            Out += char('0' + (C >> 6));
            Out += char('0' + ((C >> 3) & 7));
            Out += char('0' + (C & 7));
        } else {
            Out += Ch;
        }
    }
    return Out;
}

/*
 * Builds JSON text in one growing string, with one part that escapes strings and a writer that
 * places commas, line breaks and indentation itself. Each value, opening bracket and key first
 * passes through BeforeValue, which picks the separator from the innermost open level and from
 * whether a key was just written. The caller keeps the structure valid: nothing here checks that
 * an end matches its begin or that a member has a key.
 */
#include "app/JsonWriter.h"

#include <cmath>
#include <cstdio>

namespace {

void AppendEscape(std::string& Out, unsigned Code) {
    char Buf[8];
    std::snprintf(Buf, sizeof Buf, "\\u%04x", Code);
    Out += Buf;
}

// The short escape of a character, 0 when it has none.
char ShortEscape(char C) {
    switch (C) {
        case '"': return '"';
        case '\\': return '\\';
        case '\n': return 'n';
        case '\t': return 't';
        case '\r': return 'r';
        case '\b': return 'b';
        case '\f': return 'f';
        default: return 0;
    }
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view Text, std::size_t i) {
    // B does not check its position, so i must lie inside Text; Cont does, so a sequence cut off
    // by the end of Text gives 0.
    const auto B = [&](std::size_t k) { return static_cast<unsigned char>(Text[i + k]); };
    const auto Cont = [&](std::size_t k) { return i + k < Text.size() && (B(k) & 0xC0) == 0x80; };
    const unsigned char C = B(0);
    if (C < 0x80) return 1;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to 0, as a lone
    // continuation byte does.
    if (C >= 0xC2 && C <= 0xDF) return Cont(1) ? 2 : 0;
    if (C >= 0xE0 && C <= 0xEF) {
        if (!Cont(1) || !Cont(2)) return 0;
        // After 0xE0 a second byte below 0xA0 is overlong; after 0xED one from 0xA0 up makes a
        // surrogate.
        if ((C == 0xE0 && B(1) < 0xA0) || (C == 0xED && B(1) >= 0xA0)) return 0;
        return 3;
    }
    if (C >= 0xF0 && C <= 0xF4) {
        if (!Cont(1) || !Cont(2) || !Cont(3)) return 0;
        if ((C == 0xF0 && B(1) < 0x90) || (C == 0xF4 && B(1) >= 0x90)) return 0;
        return 4;
    }
    return 0;
}

std::string JsonString(std::string_view Text) {
    std::string Out;
    Out.reserve(Text.size() + 2);
    Out += '"';
    for (std::size_t i = 0; i < Text.size();) {
        // A run of printable ASCII that needs no escape, at once.
        std::size_t Plain = i;
        while (Plain < Text.size()) {
            const auto P = static_cast<unsigned char>(Text[Plain]);
            if (P < 0x20 || P >= 0x7F || P == '"' || P == '\\') break;
            ++Plain;
        }
        if (Plain > i) {
            Out.append(Text.substr(i, Plain - i));
            i = Plain;
            continue;
        }
        const std::size_t Len = Utf8SequenceLength(Text, i);
        const auto C = static_cast<unsigned char>(Text[i]);
        if (Len == 0) {
            AppendEscape(Out, 0xDC00u + C);
            ++i;
        } else if (const char E = ShortEscape(Text[i])) {
            Out += '\\';
            Out += E;
            ++i;
        } else if (C < 0x20 || C == 0x7F) {
            AppendEscape(Out, C);
            ++i;
        } else {
            // What is left is a whole valid sequence of two to four bytes.
            Out.append(Text.substr(i, Len));
            i += Len;
        }
    }
    Out += '"';
    return Out;
}

void TJsonWriter::NewLine() {
    if (fIndent <= 0) return;
    fOut += '\n';
    fOut.append(fLevels.size() * std::size_t(fIndent), ' ');
}

void TJsonWriter::BeforeValue() {
    // The value belongs on its key's line, and Key has already placed the comma.
    if (fAfterKey) {
        fAfterKey = false;
        return;
    }
    if (fLevels.empty()) return;
    if (!fLevels.back().Empty) fOut += ',';
    fLevels.back().Empty = false;
    NewLine();
}

void TJsonWriter::Open(char Bracket) {
    // Must come before the push, so that the comma and line break count for the enclosing level.
    BeforeValue();
    fOut += Bracket;
    fLevels.push_back(TLevel{});
}

void TJsonWriter::Close(char Bracket) {
    // A level must be open. Its state is read before the pop, and the line break comes after it,
    // so the bracket lines up with the parent; an empty level closes at once, as in {}.
    const bool Empty = fLevels.back().Empty;
    fLevels.pop_back();
    if (!Empty) NewLine();
    fOut += Bracket;
}

TJsonWriter& TJsonWriter::BeginObject() {
    Open('{');
    return *this;
}

TJsonWriter& TJsonWriter::EndObject() {
    Close('}');
    return *this;
}

TJsonWriter& TJsonWriter::BeginArray() {
    Open('[');
    return *this;
}

TJsonWriter& TJsonWriter::EndArray() {
    Close(']');
    return *this;
}

TJsonWriter& TJsonWriter::Key(std::string_view Name) {
    BeforeValue();
    fOut += JsonString(Name);
    fOut += fIndent > 0 ? ": " : ":";
    fAfterKey = true;
    return *this;
}

TJsonWriter& TJsonWriter::String(std::string_view Value) {
    BeforeValue();
    fOut += JsonString(Value);
    return *this;
}

TJsonWriter& TJsonWriter::Int(std::int64_t Value) {
    BeforeValue();
    fOut += std::to_string(Value);
    return *this;
}

TJsonWriter& TJsonWriter::Number(double Value) {
    BeforeValue();
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(Value)) {
        fOut += "null";
        return *this;
    }
    char Buf[64];
    std::snprintf(Buf, sizeof Buf, "%.3f", Value);
    fOut += Buf;
    return *this;
}

TJsonWriter& TJsonWriter::Bool(bool Value) {
    BeforeValue();
    fOut += Value ? "true" : "false";
    return *this;
}

TJsonWriter& TJsonWriter::Null() {
    BeforeValue();
    fOut += "null";
    return *this;
}

#pragma once
// A small JSON writer: objects, arrays, strings, numbers, booleans and null, compact or indented.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The length of the valid UTF-8 sequence that starts at Text[Pos] (1 to 4), 0 when the byte
/// there starts none: overlong forms, surrogates and code points above U+10FFFF are not valid.
std::size_t Utf8SequenceLength(std::string_view Text, std::size_t Pos);

/// The JSON string literal of Text, quotes included. Valid UTF-8 stands as it is; quotes,
/// backslashes and control characters are escaped; a byte that is not part of valid UTF-8
/// becomes \udcXX (XX the byte), as Python's "surrogateescape" reads file names back.
std::string JsonString(std::string_view Text);

class TJsonWriter {
public:
    /// Indent > 0: every member and element on a line of its own, indented by that many spaces
    /// per level; 0: one line.
    explicit TJsonWriter(int Indent = 0) : fIndent(Indent) {}

    TJsonWriter& BeginObject();
    TJsonWriter& EndObject();
    TJsonWriter& BeginArray();
    TJsonWriter& EndArray();
    /// The name of the next member of the object being written.
    TJsonWriter& Key(std::string_view Name);
    TJsonWriter& String(std::string_view Value);
    TJsonWriter& Int(std::int64_t Value);
    /// A number with up to three decimals.
    TJsonWriter& Number(double Value);
    TJsonWriter& Bool(bool Value);
    TJsonWriter& Null();

    const std::string& Text() const { return fOut; }

private:
    void BeforeValue();
    void Open(char Bracket);
    void Close(char Bracket);
    void NewLine();

    int fIndent;
    std::string fOut;
    struct TLevel {
        bool Empty = true;
    };
    std::vector<TLevel> fLevels;
    bool fAfterKey = false;
};

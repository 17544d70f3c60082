/*
 * Turns a program's error output into sets of frame numbers and builds the large GIFs that provoke
 * it. ReasonsFor cuts the stderr text down to one path's messages, and FramesNamed parses such
 * messages into numbers counted from 0. WideAnimation stands apart and draws its pictures through
 * GifBuilder.
 */
#include "support/FramesTold.h"

#include <algorithm>
#include <regex>

#include "support/GifBuilder.h"

std::set<int> FramesNamed(const std::vector<std::string>& Reasons, int Count) {
    std::set<int> Out;
    // Takes a whole list as one match, so in "frames 2, 6 and 8 to 9" Range then finds 2, 6 and 8
    // to 9, giving {2, 6, 8, 9}.
    static const std::regex List(R"(frames? (\d+(?: to \d+)?(?:(?:, | and )\d+(?: to \d+)?)*))");
    static const std::regex Range(R"((\d+)(?: to (\d+))?)");
    for (const std::string& R : Reasons) {
        if (R.find("no frame was written") != std::string::npos)
            for (int i = 0; i < Count; ++i) Out.insert(i);
        for (auto L = std::sregex_iterator(R.begin(), R.end(), List); L != std::sregex_iterator(); ++L) {
            const std::string Named = (*L)[1];
            for (auto N = std::sregex_iterator(Named.begin(), Named.end(), Range); N != std::sregex_iterator(); ++N) {
                const int From = std::stoi((*N)[1]);
                const int To = (*N)[2].matched ? std::stoi((*N)[2]) : From;
                for (int i = From; i <= To; ++i) Out.insert(i);
            }
        }
    }
    return Out;
}

std::vector<std::string> ReasonsFor(const std::string& Stderr, const std::string& Path) {
    std::vector<std::string> Out;
    const std::string Head = "error: " + Path + ": ";
    for (std::size_t At = 0; At < Stderr.size();) {
        // Without a final newline find gives npos, which min turns into the text's end; At then
        // passes the size and the loop stops.
        const std::size_t End = std::min(Stderr.find('\n', At), Stderr.size());
        const std::string Line = Stderr.substr(At, End - At);
        if (Line.rfind(Head, 0) == 0) Out.push_back(Line.substr(Head.size()));
        At = End + 1;
    }
    return Out;
}

std::vector<std::uint8_t> WideAnimation(int Side, int Frames) {
    GifPalette Palette;
    for (int i = 0; i < 64; ++i) Palette.push_back(CreateRGB(i * 4, 255 - i * 4, i * 2));
    GifBuilder B;
    B.Screen(Side, Side, Palette);
    std::vector<std::uint8_t> Pixels(std::size_t(Side) * std::size_t(Side));
    for (int f = 0; f < Frames; ++f) {
        // Odd frames leave index 0 transparent in a band: the frame before shows there.
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x)
                Pixels[std::size_t(y) * std::size_t(Side) + std::size_t(x)] =
                    std::uint8_t((f % 2 == 1 && (y / 64) % 3 == 0) ? 0 : 1 + (x / 32 + y / 32 + f) % 63);
        // Disposal 1 keeps each picture in place, so index 0 on odd frames shows it; other pixels
        // use 1 to 63.
        B.Gce(1, f % 2 == 1 ? 0 : -1, 10).Image(0, 0, Side, Side, Pixels);
    }
    return B.Trailer().Bytes();
}

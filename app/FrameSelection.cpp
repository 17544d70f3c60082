/*
 * Turns a written list of frame numbers into the set of frames to split. Parsing keeps the items
 * as written, since an index from the end means nothing until the frame count is known; ChosenOf
 * resolves them against that count. LastChosen works from the list alone, and must thin by fEvery
 * just as ChosenOf does or the two would disagree.
 */
#include "app/FrameSelection.h"

#include "app/Decimal.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

namespace {

// One index of a list at Text[Pos...]: an optional "-" and digits. Moves Pos past it.
bool ReadIndex(const std::string& Text, std::size_t& Pos, long long& Out) {
    const std::size_t Start = Pos;
    const bool Negative = Pos < Text.size() && Text[Pos] == '-';
    std::int64_t Value = 0;
    if (Negative) ++Pos;
    const std::size_t Digits = Pos;
    // The limit of ten digits, leading zeros included, keeps later sums with a frame count far
    // from overflow.
    if (!ReadDecimalDigits(Text, Pos, Value) || Pos - Digits > 10) {
        Pos = Start;
        return false;
    }
    Out = Negative ? -Value : Value;
    return true;
}

// Index Value of a GIF of Count frames, from 0 (may lie outside it).
long long Resolve(long long Value, int Count) { return Value < 0 ? Count + Value : Value; }

}  // namespace

bool TFrameSelection::Parse(const std::string& Text, TFrameSelection& Out, std::string& Reason) {
    TFrameSelection S;
    std::size_t Pos = 0;
    while (true) {
        TItem Item{};
        if (!ReadIndex(Text, Pos, Item.First)) break;
        Item.Last = Item.First;
        // This "-" separates the range; one after it belongs to the second index, so "-10--1"
        // gives -10 and -1.
        if (Pos < Text.size() && Text[Pos] == '-') {
            ++Pos;
            if (Pos == Text.size() || Text[Pos] == ',') Item.ToEnd = true;
            else if (!ReadIndex(Text, Pos, Item.Last)) break;
        }
        // Ends of unlike sign, as in "5--1", cannot be compared without the count, so they pass
        // here.
        if ((Item.First < 0) == (Item.Last < 0) && Item.Last < Item.First && !Item.ToEnd) {
            Reason = "has a range that runs downwards (" + std::to_string(Item.First) + "-" + std::to_string(Item.Last) + ")";
            return false;
        }
        S.fItems.push_back(Item);
        if (Pos == Text.size()) {
            // Out changes only on success, and keeps a step set before the parse.
            S.fEvery = Out.fEvery;
            Out = S;
            return true;
        }
        if (Text[Pos] != ',') break;
        ++Pos;
    }
    Reason = "needs frame numbers and ranges separated by commas, such as 0 or 0,5,10-20 (-1: the last frame)";
    return false;
}

std::vector<bool> TFrameSelection::ChosenOf(int Count, int& Beyond) const {
    Beyond = 0;
    std::vector<bool> Named(std::size_t(Count > 0 ? Count : 0), fItems.empty());
    for (const TItem& I : fItems) {
        const long long First = Resolve(I.First, Count);
        const long long Last = I.ToEnd ? Count - 1 : Resolve(I.Last, Count);
        const auto Outside = [Count](long long Index) { return Index < 0 || Index >= Count; };
        // An item adds at most one: "8-12" of 10 frames counts once and still names 8 and 9.
        if (Outside(First) || (!I.ToEnd && Last != First && Outside(Last))) ++Beyond;
        for (long long Index = std::max(First, 0LL); Index <= Last && Index < Count; ++Index)
            Named[std::size_t(Index)] = true;
    }
    if (fEvery <= 1) return Named;
    std::vector<bool> Chosen(Named.size(), false);
    int Seen = 0;
    // Seen counts named frames, not indices: 0,5,10-12 with a step of 3 gives 0 and 11.
    for (std::size_t Index = 0; Index < Named.size(); ++Index)
        if (Named[Index]) Chosen[Index] = Seen++ % fEvery == 0;
    return Chosen;
}

int TFrameSelection::LastChosen() const {
    if (fItems.empty()) return -1;
    // The frames named, as ranges that do not meet, in order.
    std::vector<std::pair<long long, long long>> Ranges;
    for (const TItem& I : fItems) {
        if (I.First < 0 || I.Last < 0 || I.ToEnd) return -1;
        Ranges.emplace_back(I.First, I.Last);
    }
    std::sort(Ranges.begin(), Ranges.end());
    std::vector<std::pair<long long, long long>> Merged;
    long long Named = 0;
    for (const auto& R : Ranges) {
        // Overlapping or adjoining ranges join, so a frame listed twice counts once, as with the
        // flags in ChosenOf.
        if (!Merged.empty() && R.first <= Merged.back().second + 1) Merged.back().second = std::max(Merged.back().second, R.second);
        else Merged.push_back(R);
    }
    for (const auto& R : Merged) Named += R.second - R.first + 1;
    // Of the frames named, the first, the N+1st, ...: the last of them is this one in order.
    long long Left = (Named - 1) / fEvery * fEvery;
    // Left is a place among the named frames: for 0,5,10-12 with a step of 3 it starts at 3, drops
    // to 1 past 0 and 5, and lands on 11.
    for (const auto& R : Merged) {
        const long long Size = R.second - R.first + 1;
        if (Left < Size) {
            const long long Last = R.first + Left;
            // A frame no GIF's count can reach: as good as every frame.
            return Last < std::numeric_limits<int>::max() - 1 ? int(Last) : -1;
        }
        Left -= Size;
    }
    return -1;
}

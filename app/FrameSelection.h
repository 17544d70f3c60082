#pragma once
// The frames a split writes: every frame, or those chosen by a list of indices and ranges and by
// taking every Nth of them.
#include <string>
#include <vector>

class TFrameSelection {
public:
    /// Every frame.
    TFrameSelection() = default;
    /// Reads a list into Out's chosen frames: indices and ranges separated by commas, each index
    /// from 0 or, when negative, counted from the end (-1 the last frame): "0", "0,5,10-20",
    /// "-1", "-10--1", "100-" (from 100 to the end). False with the reason in the user's words.
    static bool Parse(const std::string& Text, TFrameSelection& Out, std::string& Reason);
    /// Takes every Nth of the frames chosen (the first, the N+1st, ...); 1: all of them.
    void SetEvery(int N) { fEvery = N; }
    /// True when every frame is chosen.
    bool All() const { return fItems.empty() && fEvery == 1; }
    /// Which frames of a GIF of Count frames are chosen (Count entries), and in Beyond how many
    /// of the indices named lie outside it.
    std::vector<bool> ChosenOf(int Count, int& Beyond) const;
    /// The highest frame chosen when it is known without the frame count (a list of indices
    /// from 0 and closed ranges, with or without --every); -1 when it depends on the count
    /// (every frame, an index from the end, a range to the end).
    int LastChosen() const;

private:
    struct TItem {
        long long First, Last;  ///< inclusive; negative: from the end
        bool ToEnd = false;     ///< "N-": Last is the last frame
    };
    std::vector<TItem> fItems;  ///< empty: every frame
    int fEvery = 1;
};

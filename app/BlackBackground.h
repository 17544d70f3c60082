#pragma once
// Turning the pure black background of a written frame into transparency.
#include <string>
#include <vector>

#include "image/IEColor.h"

/// Reads the image at ReadPath, rebuilds it from its red, green and blue channels as three
/// pure-colour layers whose alpha is the channel, recombined with the screen blend, and writes the
/// result with its alpha channel to WritePath (the same path rewrites the file in place). Black
/// pixels end fully transparent. The file at WritePath is replaced only by a complete image: an
/// image that cannot be read back, or a write that fails, throws an EIEError (EFOpenError,
/// EFCreateError) and leaves the file as it was. Compact writes a PNG in its smallest exact form.
void RemoveBlackBackground(const std::string& ReadPath, const std::string& WritePath, bool Compact = false);

/// The channel list in the order the removal layers the channels: each entry is the channel's
/// average in decimal followed by its name ("128red"), sorted descending in natural order, so the
/// channel with the highest average comes first and equal averages keep red, green, blue.
std::vector<std::string> BlackBackgroundChannelOrder(const TRGB& Average);

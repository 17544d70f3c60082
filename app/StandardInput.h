#pragma once
// One GIF read from standard input ("-"): judged by its first bytes and kept where it can be
// read again.
#include <memory>
#include <string>

#include "platform/StopToken.h"
#include "platform/Stream.h"

/// Standard input as a seekable stream: the file itself when it is a regular file; otherwise
/// (a pipe, a terminal, a device) what it gives, copied into an unlinked temporary file under
/// $TMPDIR (or /tmp) so that no memory holds it. The copy is refused as "is not a GIF file" as
/// soon as the first bytes show that it is none, goes no further than the memory allowed
/// (IEGlobalSettings().MaxBitmapBytes) or the free space of that folder, whichever is lower
/// (the message says which), and ends within a fraction of a second of a stop of Stop. Null
/// with the reason in the user's words when there is no GIF to read.
std::unique_ptr<TFileStream> OpenStandardInputGif(std::string& Problem, const TStopToken* Stop = &ProcessStopToken());

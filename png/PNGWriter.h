#pragma once
// The PNG writer on libpng.
#include "image/IEBitmap.h"
#include "image/IEMask.h"
#include "image/IOParams.h"
#include "image/ProgressRec.h"
#include "platform/Stream.h"

/// Writes Bitmap as a PNG datastream at the stream's position. Mask (may be null) carries the
/// alpha channel; Params are all it reads of the parameters (and it may correct their sample
/// layout). The image data is deflated by the writer itself (see png/README.md), a large image's
/// in pieces that the runner of this thread's THelperScope (platform/HelperThreads.h) may take;
/// rows are reported to the progress hook as their data goes out. A stream that refuses bytes sets *Progress.Aborting and the call returns; a libpng
/// failure throws EInvalidGraphic("Error on creating PNG: " and libpng's reason), or
/// EGraphicOutOfMemory when memory was wanting.
void WritePNGStream(TStream& Stream, TIEBitmap& Bitmap, TIOWriteSettings& Params, TProgressRec& Progress, TIEMask* Mask);


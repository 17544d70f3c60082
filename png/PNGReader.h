#pragma once
// The PNG reader on libpng.
#include "image/IEBitmap.h"
#include "image/IOParams.h"
#include "image/ProgressRec.h"
#include "platform/Stream.h"

/// Decodes one PNG datastream into Bitmap (ie24RGB with an alpha channel when the file has
/// transparency, or ie1g) and fills Params. Any failure sets *Progress.Aborting; nothing is thrown.
/// With Preview only the parameters are filled.
void ReadPNGStream(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview);

/// True when the stream starts with the PNG signature; the position is left unchanged.
bool IsPNGStream(TStream& Stream);

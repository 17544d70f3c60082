#pragma once
// The GIF reader: scans a whole GIF file and decodes the one image that GIF_ImageIndex selects.
#include <memory>

#include "image/IEBitmap.h"
#include "image/IEMask.h"
#include "image/IOParams.h"
#include "image/ProgressRec.h"
#include "platform/Stream.h"

/// Reads the GIF that starts at the stream's position. NumImages receives the number of image
/// descriptors met. The image at Params.GIF_ImageIndex() is decoded into Bitmap at its own size,
/// with Mask receiving its transparency (null when no pixel is transparent). Unreadable data sets
/// *Progress.Aborting; nothing is thrown.
void ReadGIFStream(TStream& Stream, TIEBitmap& Bitmap, int& NumImages, TIOParamsVals& Params, TProgressRec& Progress,
                   bool Preview, std::unique_ptr<TIEMask>& Mask, bool NoMask);

#pragma once
// The merge of two layers into one bitmap, with the upper layer's blend operation and the
// resampling of layers shown at another size.
#include "image/IEBitmap.h"
#include "image/IEColor.h"
#include "processing/Blend.h"
#include "processing/Resample.h"

class TIELayer;

/// Draws Upper (with its Operation) over Lower into Destination, which becomes an ie24RGB
/// bitmap covering both layers (only their common bounding box with TightBounds) with an alpha
/// channel, removed again when every pixel is opaque. LayerMask, when given, limits the upper
/// layer's coverage by its 8-bit values. Filter resamples layers whose Width x Height differs from
/// their bitmap's. Uncovered pixels get Background with alpha 0. The layers are not changed.
/// When a resized layer or the destination cannot be allocated, the destination is left empty.
void IELayersMerge(const TIELayer& Lower, const TIELayer& Upper, const TIELayer* LayerMask, TIEBitmap& Destination,
                   TResampleFilter Filter, TColor Background, bool TightBounds);

#include "app/BlackBackground.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

#include "app/SafeSave.h"
#include "image/IEErrors.h"
#include "image/ImageIO.h"
#include "platform/NaturalCompare.h"
#include "processing/ImageProc.h"
#include "processing/LayerMerge.h"
#include "processing/Layers.h"

namespace {

bool NamesPNG(const std::string& Path) {
    std::string Ext = std::filesystem::path(Path).extension().string();
    std::transform(Ext.begin(), Ext.end(), Ext.begin(), [](unsigned char C) { return char(std::tolower(C)); });
    return Ext == ".png";
}

// The view holding the channel named in a channel list entry.
TIEImageView& ViewOf(const std::string& Entry, TIEImageView& Red, TIEImageView& Green, TIEImageView& Blue) {
    if (Entry.find("red") != std::string::npos) return Red;
    if (Entry.find("green") != std::string::npos) return Green;
    return Blue;
}

// One channel of the work image as a pure-colour image whose alpha is the channel's value.
void MakeChannelView(TIEImageView& Work, TIEChannel Channel, TRGB Colour, TIEImageView& View) {
    const std::unique_ptr<TIEBitmap> Image = Work.GetImageProc()->GetRGBChannel(Channel);
    if (!Image) throw EIEError("The colour channels of the frame cannot be extracted.");
    View.GetIEBitmap()->Assign(*Image);
    View.LayersCopyToAlpha(0);
    View.GetImageProc()->Fill(Colour);
}

}  // namespace

std::vector<std::string> BlackBackgroundChannelOrder(const TRGB& Average) {
    std::vector<std::string> List = {std::to_string(Average.r) + "red", std::to_string(Average.g) + "green",
                                     std::to_string(Average.b) + "blue"};
    std::stable_sort(List.begin(), List.end(),
                     [](const std::string& A, const std::string& B) { return StrCmpLogical(A, B) > 0; });
    return List;
}

void RemoveBlackBackground(const std::string& ReadPath, const std::string& WritePath, bool Compact) {
    TIEImageView Work, Red, Green, Blue;

    TIEImageIO& WorkIO = *Work.GetImageIO();
    WorkIO.LoadFromFile(ReadPath, -1);
    // Rebuilding a frame that did not read back would write garbage over it; the file stays.
    if (WorkIO.Aborting)
        throw EIEError("Cannot read the frame \"" + ReadPath + "\" back: its image data cannot be decoded.");
    if (Work.GetIEBitmap()->IsEmpty())
        throw EIEError("Cannot read the frame \"" + ReadPath + "\" back: it holds no image.");

    // One computation serves all three channels: the image does not change in between.
    const TRGB Average = Work.GetImageProc()->CalcAverageRGB();
    const std::vector<std::string> Order = BlackBackgroundChannelOrder(Average);

    MakeChannelView(Work, iecRed, CreateRGB(255, 0, 0), Red);
    MakeChannelView(Work, iecGreen, CreateRGB(0, 255, 0), Green);
    MakeChannelView(Work, iecBlue, CreateRGB(0, 0, 255), Blue);

    // Layers 0, 1, 2 of the work view: the channels from the highest average to the lowest.
    Work.Clear();
    for (int i = 0; i < 3; ++i) {
        Work.LayersAdd();
        Work.GetIEBitmap()->Assign(*ViewOf(Order[std::size_t(i)], Red, Green, Blue).GetIEBitmap());
        Work.GetLayer(i + 1)->Operation = ielScreen;
    }
    Work.LayersRemove(0);

    // The red view is the merge target from here on. Each lower layer takes the merged colours
    // through the platform bitmap, which carries no alpha, so the layer keeps its own alpha.
    Red.Clear();
    const auto MergeOnto = [&](int LowerIndex, int UpperIndex) {
        IELayersMerge(*Work.GetLayer(LowerIndex), *Work.GetLayer(UpperIndex), nullptr, *Red.GetIEBitmap(), rfHermite,
                      clBlack, false);
        Work.GetLayer(LowerIndex)->Bitmap->Assign(*Red.GetFBitmap());
    };
    MergeOnto(1, 0);
    MergeOnto(2, 1);
    MergeOnto(2, 0);

    // The green view holds the final stack: the work view's layers, with the default operation.
    Green.Clear();
    Work.SetLayersCurrent(0);
    Green.GetIEBitmap()->Assign(*Work.GetIEBitmap());
    for (int i = 1; i < 3; ++i) {
        Work.SetLayersCurrent(i);
        Green.LayersAdd();
        Green.GetIEBitmap()->Assign(*Work.GetIEBitmap());
    }
    while (Green.GetLayersCount() >= 2) Green.LayersMerge(0, 1, true);

    TIEImageIO& IO = *Green.GetImageIO();
    IO.Params().PNG_Compact = Compact;
    const bool PNG = NamesPNG(WritePath);
    // The temporary file's name has no image extension, so the codec is chosen from WritePath.
    SafeReplaceFile(WritePath, [&](const std::string& Temp) {
        if (PNG) IO.SaveToFilePNG(Temp);
        else IO.SaveToFile(Temp, -1);
        return !IO.Aborting;
    });
}

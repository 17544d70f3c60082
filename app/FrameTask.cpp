#include "app/FrameTask.h"

#include <new>

#include "app/BlackBackground.h"
#include "app/GifFrameSource.h"
#include "image/IEErrors.h"

void CopyWriterParams(const TIOParamsVals& From, TIOParamsVals& To) {
    To.BitsPerSample = From.BitsPerSample;
    To.SamplesPerPixel = From.SamplesPerPixel;
    To.SetDpiX(From.DpiX());
    To.SetDpiY(From.DpiY());
    To.PNG_Interlaced = From.PNG_Interlaced;
    To.PNG_Background = From.PNG_Background;
    To.PNG_Filter = From.PNG_Filter;
    To.PNG_Compression = From.PNG_Compression;
    To.PNG_Compact = From.PNG_Compact;
    To.PNG_CompactCompression = From.PNG_CompactCompression;
    To.PNG_TextKeys = From.PNG_TextKeys;
    To.PNG_TextValues = From.PNG_TextValues;
}

namespace {

// Runs Write, leaving what it threw in Task.
template <class F>
void Catching(TFrameTask& Task, F&& Write) {
    try {
        Write();
    } catch (const std::bad_alloc&) {
        Task.OutOfMemory = true;
        Task.Failure = TooLargeForMemoryText();
    } catch (const EInvalidGraphic&) {
        // The PNG writer's own failure: the memory its encoder or its converted copy needs
        // could not be had (the data it is given is always a complete picture).
        Task.OutOfMemory = true;
        Task.Failure = TooLargeForMemoryText();
    } catch (const std::exception& E) {
        Task.Failure = E.what();
    } catch (...) {
        Task.Failure = "an unknown error";
    }
}

void Save(TIEImageIO& IO, TFrameTask& Task, bool RemoveBlack) {
    if (RemoveBlack) RemoveBlackBackground(*IO.IEBitmap());
    Task.Folder->ReplaceFile(Task.Name, [&](TStream& Out) {
        IO.SaveToStreamPNG(Out);
        return !IO.Aborting;
    });
}

}  // namespace

void WriteFrame(TIEImageIO& IO, TFrameTask& Task, bool RemoveBlack) {
    Catching(Task, [&] { Save(IO, Task, RemoveBlack); });
}

void WriteFrameCopy(TIEImageIO& IO, TFrameTask& Task, bool RemoveBlack) {
    Catching(Task, [&] {
        IO.SetIEBitmap(Task.Bitmap.get());
        CopyWriterParams(*Task.Params, IO.Params());
        Save(IO, Task, RemoveBlack);
    });
    IO.SetIEBitmap(nullptr);
}

std::int64_t StorageOf(const TIEBitmap& Bitmap) {
    const TIEBitmap* Alpha = Bitmap.AlphaChannelOpt();
    return Bitmap.RowLen() * Bitmap.Height() + (Alpha ? Alpha->RowLen() * Alpha->Height() : 0);
}

std::unique_ptr<TIEBitmap> HandOver(TIEBitmap& Source) {
    auto Out = std::make_unique<TIEBitmap>();
    Out->SetLocation(ieMemory);
    Source.MoveTo(*Out);
    return Out;
}

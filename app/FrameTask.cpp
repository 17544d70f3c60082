#include "app/FrameTask.h"

#include <new>

#include "app/BlackBackground.h"
#include "app/GifFrameSource.h"
#include "app/SplitJob.h"
#include "image/IEErrors.h"

namespace {

// Runs Write, leaving what it threw in Task. A want of memory is only marked (the GIF's thread
// words it): no message is made where memory may be short, and a message that cannot be had
// is told as that want too.
template <class F>
void Catching(TFrameTask& Task, F&& Write) {
    try {
        try {
            Write();
        } catch (const std::bad_alloc&) {
            Task.OutOfMemory = true;
        } catch (const EGraphicOutOfMemory&) {
            // The memory the PNG writer's encoder or its converted copy needs could not be had.
            Task.OutOfMemory = true;
        } catch (const std::exception& E) {
            // The writer's other failures come with libpng's reason.
            Task.Failure = E.what();
        } catch (...) {
            Task.Failure = "an unknown error";
        }
    } catch (const std::bad_alloc&) {
        Task.OutOfMemory = true;
    }
}

void Save(TIEImageIO& IO, TFrameTask& Task, bool RemoveBlack) {
    if (RemoveBlack) RemoveBlackBackground(*IO.IEBitmap());
    Task.Folder->ReplaceFile(Task.Name, [&](TStream& Out) {
        IO.SaveToStreamPNG(Out);
        return !IO.Aborting;
    });
    if (Task.Watch) Task.Watch->FrameDone(Task.Gif);
}

}  // namespace

void WriteFrame(TIEImageIO& IO, TFrameTask& Task, bool RemoveBlack) {
    Catching(Task, [&] { Save(IO, Task, RemoveBlack); });
}

void WriteFrameCopy(TIEImageIO& IO, TFrameTask& Task, bool RemoveBlack) {
    Catching(Task, [&] {
        IO.SetIEBitmap(Task.Bitmap.get());
        IO.Params().SetWriteSettings(Task.Settings);
        Save(IO, Task, RemoveBlack);
    });
    // Reached after a failure too, since Catching swallows it; IO must not keep pointing at a
    // bitmap the task owns.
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

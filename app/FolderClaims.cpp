/*
 * Lets GIFs whose folder choices may clash open their folders in queue order, while the others go
 * ahead side by side. Open waits until WaitsForEarlier finds no unsettled earlier index in the
 * way, opens the folder with fMutex released, then settles its own index. An unsettled index
 * without a key holds back every later one.
 */
#include "app/FolderClaims.h"

TFolderClaims::TFolderClaims(std::size_t QueueSize, TOutputFiles Files, const TStopToken* Stop)
    : fSettled(QueueSize, false), fKeyKnown(QueueSize, false), fKeys(QueueSize), fStop(Stop),
      fFolders(std::move(Files)) {}

void TFolderClaims::SetKey(std::size_t Index, TFolderClaimKey Key) {
    {
        std::lock_guard<std::mutex> L(fMutex);
        fKeys[Index] = std::move(Key);
        fKeyKnown[Index] = true;
    }
    fChanged.notify_all();
}

std::unique_ptr<TSafeFolder> TFolderClaims::Open(std::size_t Index, const std::string& GifPath,
                                                 const TSplitNames& Names, std::string& Error, std::string& Note,
                                                 std::unique_ptr<TFolderOwner>& Owner,
                                                 const std::function<bool()>& Stopped) {
    bool Turn = false;
    {
        std::unique_lock<std::mutex> L(fMutex);
        Turn = fStop.Wait(L, fChanged, [&] { return !WaitsForEarlier(Index); });
    }
    if (!Turn) {
        Error = "was not split: the run was stopped";
        return nullptr;
    }
    std::unique_ptr<TSafeFolder> Folder = fFolders.Open(GifPath, Names, Error, Note, Owner, TClaimStop{&fStop, Stopped});
    // Done even when Folder is null, or later GIFs that may meet this one would keep waiting.
    Settle(Index);
    return Folder;
}

void TFolderClaims::Settle(std::size_t Index) {
    {
        std::lock_guard<std::mutex> L(fMutex);
        // With 0 and 2 settled fTurn stands at 1; settling 1 moves it to 3.
        fSettled[Index] = true;
        while (fTurn < fSettled.size() && fSettled[fTurn]) ++fTurn;
    }
    fChanged.notify_all();
}

void TFolderClaims::Abandon() {
    {
        std::lock_guard<std::mutex> L(fMutex);
        fStop.Stop();
    }
    fChanged.notify_all();
}

bool TFolderClaims::WaitsForEarlier(std::size_t Index) const {
    for (std::size_t I = fTurn; I < Index; ++I)
        if (!fSettled[I] && (!fKeyKnown[I] || !fKeyKnown[Index] || fKeys[I].MayMeet(fKeys[Index]))) return true;
    return false;
}

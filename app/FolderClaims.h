#pragma once
// The order in which the GIFs of a run open their output folders: a GIF opens its folder once
// every earlier GIF that might compete for the same one has opened its own or will open none, so
// the same GIF gets the same folder for any number of threads, while GIFs that cannot meet open
// theirs side by side. Owned by the run's shared state; called from the GIFs' threads. One lock
// (fMutex) guards the keys and the settled claims; fChanged wakes the GIFs waiting for their turn.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/OutputFolder.h"

class TFolderClaims {
public:
    /// Stop (the process's token unless told otherwise) ends every wait of a claim.
    TFolderClaims(std::size_t QueueSize, TOutputFiles Files, const TStopToken* Stop = &ProcessStopToken());

    /// Tells what GIF Index's folder choices are, before it asks for one.
    void SetKey(std::size_t Index, TFolderClaimKey Key);
    /// Opens and claims GIF Index's output folder in its turn (see above; Owner holds the claim).
    /// Null with Error set when no folder can be opened or claimed, or when the run is abandoned,
    /// its stop token stops or Stopped says so while the GIF waits for its turn or for another
    /// run's claim (within a fraction of a second of it).
    std::unique_ptr<TSafeFolder> Open(std::size_t Index, const std::string& GifPath, const TSplitNames& Names,
                                      std::string& Error, std::string& Note, std::unique_ptr<TFolderOwner>& Owner,
                                      const std::function<bool()>& Stopped);
    /// The folder that holds the complete split of the GIF with the output names Names (see
    /// TOutputFolders::CompleteSplitOf); opens and claims nothing, so needs no turn.
    std::string CompleteSplitOf(const std::string& GifPath, const TSplitNames& Names, const TFolderResult& Wanted,
                                int& Frames) const {
        return fFolders.CompleteSplitOf(GifPath, Names, Wanted, Frames);
    }
    /// GIF Index opens no (more) folder.
    void Settle(std::size_t Index);
    /// The run ends without waiting for the GIFs: no GIF waits for its turn any more.
    void Abandon();

private:
    // An earlier GIF has yet to open its folder, and it is not known that it cannot want one
    // GIF Index might get.
    bool WaitsForEarlier(std::size_t Index) const;

    std::mutex fMutex;
    std::condition_variable fChanged;  // a claim made or settled, a key told, the run abandoned
    std::vector<bool> fSettled;        // by queue index: the GIF's folder claim is made
    std::vector<bool> fKeyKnown;       // by queue index: its key is told
    std::vector<TFolderClaimKey> fKeys;
    std::size_t fTurn = 0;             // the first GIF whose claim is not made
    TStopToken fStop;                  // stopped when the run is abandoned; under the run's token
    TOutputFolders fFolders;           // safe from several threads on its own
};

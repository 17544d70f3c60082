// The waits of a folder claim end at a stop of the run's token within a fraction of a second:
// the wait for an earlier GIF's turn and the wait for another run that writes the same folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/FolderClaims.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(FolderClaims, EveryWaitEndsAtAStop) {
    enum TWait { ForTheTurn, ForAnotherRun };
    for (const TWait Wait : {ForTheTurn, ForAnotherRun}) {
        SCOPED_TRACE(Wait == ForTheTurn ? "the turn of an earlier GIF" : "another run's lock");
        TTempDir T;
        const std::string In = (T.Path() / "x.gif").string();
        std::ofstream(In) << "GIF89a";
        fs::create_directories(T.Path() / "x");
        const TSplitNames Names = SplitNamesOf(In);
        // The other run: this process holding the folder for the same GIF.
        std::unique_ptr<TFolderOwner> Other;
        if (Wait == ForAnotherRun) {
            int E = 0;
            const auto Folder = TSafeFolder::Open((T.Path() / "x").string(), E);
            TFolderRecord Found;
            std::string Error;
            ASSERT_EQ(TFolderOwner::Claim(*Folder, "x.gif", In, Other, Found, Error), TFolderOwner::fcOwned) << Error;
        }
        TStopToken Stop;
        TFolderClaims Claims(2, TOutputFiles{}, &Stop);
        // GIF 0 never opens its folder: GIF 1, which may meet it, waits for its turn.
        Claims.SetKey(0, TFolderClaimKey::Of(Names));
        Claims.SetKey(1, TFolderClaimKey::Of(Names));
        if (Wait == ForAnotherRun) Claims.Settle(0);
        auto Opened = std::async(std::launch::async, [&] {
            std::string Error, Note;
            std::unique_ptr<TFolderOwner> Owner;
            const bool Got = Claims.Open(1, In, Names, Error, Note, Owner, {}) != nullptr;
            return std::make_pair(Got, Error);
        });
        EXPECT_EQ(Opened.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "it waits";
        const auto Stopped = std::chrono::steady_clock::now();
        Stop.Stop();
        const bool Ended = Opened.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(Ended) << "the wait ignores the stop";
        if (!Ended) Claims.Abandon();  // so that the test itself ends
        const auto [Got, Error] = Opened.get();
        EXPECT_LT(std::chrono::steady_clock::now() - Stopped, std::chrono::seconds(2));
        EXPECT_FALSE(Got);
        EXPECT_NE(Error.find("the run was stopped"), std::string::npos) << Error;
    }
}

}  // namespace

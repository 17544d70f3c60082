#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/FolderOwner.h"
#include "app/SafeSave.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// On failure the message shows the error number Open left in E.
std::unique_ptr<TSafeFolder> OpenFolder(const fs::path& Path) {
    int E = 0;
    auto Folder = TSafeFolder::Open(Path.string(), E);
    EXPECT_TRUE(Folder) << Path << ": " << E;
    return Folder;
}

// Only fcFailed counts as a test failure here. fcInUse and fcOtherGif are ordinary answers that
// the caller compares, and a test that expects fcFailed calls Claim itself.
TFolderOwner::TClaim ClaimFor(const TSafeFolder& Folder, const std::string& Gif, std::unique_ptr<TFolderOwner>& Out,
                              TFolderRecord& Found) {
    std::string Error;
    const TFolderOwner::TClaim C = TFolderOwner::Claim(Folder, Gif, "in/" + Gif, Out, Found, Error);
    if (C == TFolderOwner::fcFailed) ADD_FAILURE() << Error;
    return C;
}

// Sorted because a directory iterator gives no fixed order. Names starting with a dot are
// included, so a leftover temporary file would show up beside the record.
std::vector<std::string> EntriesOf(const fs::path& Folder) {
    std::vector<std::string> Out;
    for (const auto& E : fs::directory_iterator(Folder)) Out.push_back(E.path().filename().string());
    std::sort(Out.begin(), Out.end());
    return Out;
}

TFolderRecord CompleteRecord(const std::string& Gif) {
    TFolderRecord R;
    R.Gif = Gif;
    R.Source = "/data/" + Gif;
    R.Host = "node 7";
    R.Pid = 4321;
    R.Complete = true;
    // The second number needs 64 bits, and the text holds a space, "=" and "%", so a field that is
    // narrowed, split or unescaped wrongly does not compare equal.
    R.Result = {123456, 1700000000123456789, "names=%d.png black=1", 40};
    return R;
}

// Any name a GIF may have comes back as written; a record cut short anywhere is no record.
TEST(FolderOwner, RecordsReadBackWholeOrNotAtAll) {
    // The newline must not break the record into an extra line, "%41" must come back as those
    // three characters and not as "A", and the last name has control bytes and a byte that is not
    // valid UTF-8.
    for (const std::string& Gif : {std::string("x.gif"), std::string("a\nb %41.gif"), std::string("\x01\x7f\xff.GIF")}) {
        for (const bool Complete : {false, true}) {
            TFolderRecord R = CompleteRecord(Gif);
            R.Complete = Complete;
            // A started record reads back with an empty result, so the expected one is emptied
            // too.
            if (!Complete) R.Result = {};
            const std::string Text = R.Text();
            EXPECT_EQ(std::count(Text.begin(), Text.end(), '\n'), Complete ? 10 : 5) << "one line per field";
            TFolderRecord Back;
            ASSERT_TRUE(TFolderRecord::Parse(Text, Back)) << Text;
            EXPECT_EQ(Back.Gif, Gif);
            EXPECT_EQ(Back.Source, R.Source);
            EXPECT_EQ(Back.WriterText(), "process 4321 on node 7");
            EXPECT_EQ(Back.Complete, Complete);
            EXPECT_EQ(Back.Result, R.Result);
            // Every cut from nothing up to the loss of the last two characters is tried. The bound
            // leaves out the cut that takes only the final newline.
            for (std::size_t Cut = 0; Cut + 1 < Text.size(); ++Cut)
                EXPECT_FALSE(TFolderRecord::Parse(Text.substr(0, Cut), Back)) << Gif << " cut at " << Cut;
            // What follows the end line (the tail of a longer record written over) does not count.
            EXPECT_TRUE(TFolderRecord::Parse(Text + "frames 9\ncomplete\n", Back));
            // A started record followed by a stray "complete" line must stay a started one.
            EXPECT_EQ(Back.Complete, Complete);
        }
    }
    // The complete record written over the started one and cut short at any byte (a power cut)
    // never reads as complete.
    TFolderRecord Started = CompleteRecord("x.gif");
    Started.Complete = false;
    const std::string Old = Started.Text(), New = CompleteRecord("x.gif").Text();
    for (std::size_t Cut = 0; Cut < New.size(); ++Cut) {
        TFolderRecord Torn;
        // The first Cut bytes are new and the rest is what the old record held at the same
        // offsets; past the old length only the new part remains. At Cut = 0 this is the whole old
        // record, which may well parse, so the check refuses only a parsed record that says
        // complete.
        const std::string Text = New.substr(0, Cut) + (Cut < Old.size() ? Old.substr(Cut) : std::string());
        EXPECT_FALSE(TFolderRecord::Parse(Text, Torn) && Torn.Complete) << "cut at " << Cut;
    }
    TFolderRecord Back;
    // In order: nothing at all, another number in the header, no GIF, an unknown field, an escape
    // with one hex digit, and a complete record without all of its result fields.
    for (const char* Bad : {"", "gifsplit folder record 2\ngif x.gif\nend\n", "gifsplit folder record 1\nend\n",
                            "gifsplit folder record 1\ngif x.gif\nweird 1\nend\n",
                            "gifsplit folder record 1\ngif x%4.gif\nend\n",
                            "gifsplit folder record 1\ngif x.gif\nframes 3\ncomplete\nend\n"})
        EXPECT_FALSE(TFolderRecord::Parse(Bad, Back)) << Bad;
}

// The claim a GIF holds keeps every other claim out until it is given up; then the same GIF gets
// the folder again and another GIF is told whose it is.
TEST(FolderOwner, OneClaimAtATimeAndTheFolderStaysItsGifs) {
    TTempDir T;
    const auto Folder = OpenFolder(T.Path());
    std::unique_ptr<TFolderOwner> First, Other;
    TFolderRecord Found;
    ASSERT_EQ(ClaimFor(*Folder, "x.gif", First, Found), TFolderOwner::fcOwned);
    EXPECT_TRUE(Found.Gif.empty()) << "a new folder has no record";
    TFolderRecord Now;
    // The record is on disk as soon as the claim succeeds, before any frame is written, and it is
    // not yet complete.
    ASSERT_TRUE(ReadFolderRecord(Folder->Fd(), Now));
    EXPECT_EQ(Now.Gif, "x.gif");
    EXPECT_EQ(Now.Pid, ::getpid());
    EXPECT_FALSE(Now.Complete);

    // A second folder handle stands for another run: the lock is per open record, not per process.
    const auto Again = OpenFolder(T.Path());
    // The lock decides before the name does: while the folder is held, even a different GIF is
    // told fcInUse and not fcOtherGif.
    for (const char* Gif : {"x.gif", "x.GIF"}) {
        EXPECT_EQ(ClaimFor(*Again, Gif, Other, Found), TFolderOwner::fcInUse) << Gif;
        EXPECT_EQ(Found.Gif, "x.gif");
        EXPECT_FALSE(Other);
    }
    std::string Error;
    // Marking complete replaces the record, and the claim has to survive that until First is
    // reset.
    ASSERT_TRUE(First->MarkComplete({10, 20, "o", 3}, Error)) << Error;
    EXPECT_EQ(ClaimFor(*Again, "x.gif", Other, Found), TFolderOwner::fcInUse) << "still held after the replacement";
    ASSERT_TRUE(ReadFolderRecord(Folder->Fd(), Now));
    EXPECT_TRUE(Now.Complete);
    EXPECT_EQ(Now.Result, (TFolderResult{10, 20, "o", 3}));
    First.reset();

    // Names are compared with their case, so x.GIF is another GIF than x.gif and does not get the
    // folder.
    EXPECT_EQ(ClaimFor(*Again, "x.GIF", Other, Found), TFolderOwner::fcOtherGif);
    EXPECT_EQ(Found.Gif, "x.gif");
    ASSERT_EQ(ClaimFor(*Again, "x.gif", Other, Found), TFolderOwner::fcOwned);
    // Found is the record as it stood before this claim; Now, read from disk below, is the one the
    // claim put in its place.
    EXPECT_TRUE(Found.Complete) << "the claim tells what the folder held";
    ASSERT_TRUE(ReadFolderRecord(Folder->Fd(), Now));
    EXPECT_FALSE(Now.Complete) << "a folder being written again is not complete";
    EXPECT_EQ(EntriesOf(T.Path()), std::vector<std::string>{".gifsplit"}) << "no temporary file left";
}

// The lock goes with its process: a run killed while it holds a folder leaves it to the next one.
TEST(FolderOwner, ARunThatDiedLeavesItsFolderToTheNext) {
    TTempDir T;
    // The child reports through this pipe once it has tried its claim, so the parent does not test
    // the folder too early.
    int Ready[2];
    ASSERT_EQ(::pipe(Ready), 0);
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        // An assertion failing in the child would not reach the parent's test result, so the child
        // uses none and sends its outcome as one byte.
        int E = 0;
        const auto Folder = TSafeFolder::Open(T.Path().string(), E);
        std::unique_ptr<TFolderOwner> Owner;
        TFolderRecord Found;
        std::string Error;
        const bool Owned = Folder && TFolderOwner::Claim(*Folder, "x.gif", "x.gif", Owner, Found, Error) ==
                                         TFolderOwner::fcOwned;
        const char Byte = Owned ? 'y' : 'n';
        (void)!::write(Ready[1], &Byte, 1);
        // The child must neither return into the test runner nor destroy Owner: its claim has to
        // end by the kill alone.
        for (;;) ::pause();
    }
    ::close(Ready[1]);
    char Byte = 0;
    // Blocks until the child answers. The parent has closed its own writing end, so a child that
    // dies first makes read return 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(Ready[0], &Byte, 1), 1);
    ::close(Ready[0]);
    ASSERT_EQ(Byte, 'y');
    const auto Folder = OpenFolder(T.Path());
    std::unique_ptr<TFolderOwner> Owner;
    TFolderRecord Found;
    EXPECT_EQ(ClaimFor(*Folder, "x.gif", Owner, Found), TFolderOwner::fcInUse);
    EXPECT_EQ(Found.Pid, Child);
    ::kill(Child, SIGKILL);
    // kill only sends the signal. Waiting for the child makes sure it has ended, and its lock with
    // it, before the next claim.
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    ASSERT_EQ(ClaimFor(*Folder, "x.gif", Owner, Found), TFolderOwner::fcOwned);
    EXPECT_EQ(Found.Pid, Child) << "the dead run's record was met and taken over";
}

// Records that cannot be trusted: a link is refused, anything unreadable belongs to no GIF.
TEST(FolderOwner, LinksAreRefusedAndUnreadableRecordsTakenOver) {
    TTempDir T;
    fs::create_directories(T.Path() / "link");
    fs::create_directories(T.Path() / "junk");
    // This text has its header, GIF and end line, unlike the junk record below, so the refusal
    // comes from the link and not from a cut text.
    std::ofstream(T / "elsewhere") << "gifsplit folder record 1\ngif other.gif\nend\n";
    fs::create_symlink(T.Path() / "elsewhere", T.Path() / "link" / ".gifsplit");
    std::ofstream(T / "junk/.gifsplit") << "gifsplit folder record 1\ngif other.g";  // cut short
    std::unique_ptr<TFolderOwner> Owner;
    TFolderRecord Found;
    std::string Error;
    EXPECT_EQ(TFolderOwner::Claim(*OpenFolder(T.Path() / "link"), "x.gif", "x.gif", Owner, Found, Error),
              TFolderOwner::fcFailed);
    EXPECT_NE(Error.find("is a link"), std::string::npos) << Error;
    EXPECT_FALSE(ReadFolderRecord(OpenFolder(T.Path() / "link")->Fd(), Found)) << "links are not read either";
    // Had the cut name been believed, the answer would be fcOtherGif.
    EXPECT_EQ(ClaimFor(*OpenFolder(T.Path() / "junk"), "x.gif", Owner, Found), TFolderOwner::fcOwned);
}

// Threads claiming one folder, giving it up and marking it complete over and over: never two
// owners at once.
TEST(FolderOwner, ClaimsRacingForOneFolderNeverOverlap) {
    TTempDir T;
    // Owners is the number holding the folder at this moment and Overlaps counts each breach of
    // the rule; Owned and Busy add up the claims won and turned away.
    std::atomic<int> Owners{0}, Overlaps{0}, Owned{0}, Busy{0};
    std::vector<std::thread> Threads;
    for (int i = 0; i < 8; ++i)
        Threads.emplace_back([&] {
            // Each thread opens the folder for itself, so the threads compete for the lock as
            // separate runs would.
            const auto Folder = OpenFolder(T.Path());
            const std::string Gif = "x.gif";
            for (int Round = 0; Round < 500; ++Round) {
                std::unique_ptr<TFolderOwner> Owner;
                TFolderRecord Found, Now;
                std::string Error;
                const TFolderOwner::TClaim C = TFolderOwner::Claim(*Folder, Gif, Gif, Owner, Found, Error);
                if (C == TFolderOwner::fcInUse) ++Busy;
                if (C != TFolderOwner::fcOwned) {
                    // All threads claim for the same GIF, so fcOtherGif would be as wrong here as
                    // fcFailed.
                    if (C != TFolderOwner::fcInUse) ADD_FAILURE() << C << " " << Error;
                    continue;
                }
                // The atomic increment returns the new count: a lone owner sees 1, and a second
                // one arriving meanwhile sees 2 and records the overlap.
                if (++Owners != 1) ++Overlaps;
                ++Owned;
                // An owner must also find a readable record while it holds the folder; a missing
                // or torn one counts as a breach too.
                if (!ReadFolderRecord(Folder->Fd(), Now) || Now.Pid != ::getpid()) ++Overlaps;
                if (!Owner->MarkComplete({1, 2, "o", 1}, Error)) ADD_FAILURE() << Error;
                for (int k = 0; k < 20; ++k) std::this_thread::yield();  // let others open the old record
                // Counted out before Owner is destroyed at the end of the round. The other way
                // round, the next thread could claim and count itself in first, and a correct
                // handover would look like an overlap.
                --Owners;
            }
        });
    for (auto& Th : Threads) Th.join();
    EXPECT_EQ(Overlaps.load(), 0);
    // Without a single claim won, the zero overlaps above would prove nothing.
    EXPECT_GT(Owned.load(), 0);
    EXPECT_EQ(EntriesOf(T.Path()), std::vector<std::string>{".gifsplit"});
}

}  // namespace

namespace {

// A GIF by its path and what its file is.
TFolderGif GifAt(const std::string& Path, std::uint64_t Inode, std::int64_t Size, std::int64_t Modified) {
    TFolderGif G;
    G.Name = fs::path(Path).filename().string();
    G.Source = G.Path = Path;
    G.FileKnown = true;
    G.Device = 7;
    G.Inode = Inode;
    G.Size = Size;
    G.Modified = Modified;
    return G;
}

// A GIF is one GIF to a record by its name and its path or its file; an earlier version's record
// (a name alone) knows it by its name.
TEST(FolderOwner, ARecordNamesItsGifByItsIdentity) {
    const TFolderGif A = GifAt("/in/a/x.gif", 10, 500, 1000);
    TFolderGif NameOnly;
    NameOnly.Name = "x.gif";
    NameOnly.Source = "x.gif";
    const struct {
        const char* What;
        TFolderGif Other;
        bool Same;
    } Cases[] = {
        {"the same path, the file written anew", GifAt("/in/a/x.gif", 11, 900, 2000), true},
        {"the file moved", GifAt("/in/c/x.gif", 10, 500, 1000), true},
        {"a copy that kept its time", GifAt("/copy/a/x.gif", 12, 500, 1000), true},
        {"another GIF of that name", GifAt("/in/b/x.gif", 13, 400, 1000), false},
        {"another name", GifAt("/in/a/y.gif", 10, 500, 1000), false},
        {"a name alone (an earlier version's record)", NameOnly, true},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(A.SameAs(C.Other), C.Same) << C.What;
        EXPECT_EQ(C.Other.SameAs(A), C.Same) << C.What;
    }
    // What the record holds comes back; the path is written only where it is not the source.
    for (const std::string& Source : {std::string("/in/a/x.gif"), std::string("a/x.gif")}) {
        TFolderRecord R = CompleteRecord("x.gif");
        R.Source = Source;
        R.Of = A;
        R.Of.Source = Source;
        R.Kept = {"%03d.png", 2, 10};
        TFolderRecord Back;
        ASSERT_TRUE(TFolderRecord::Parse(R.Text(), Back)) << R.Text();
        EXPECT_EQ(Back.Of.Path, "/in/a/x.gif");
        EXPECT_TRUE(Back.Of.SameAs(A));
        EXPECT_FALSE(Back.Of.SameAs(GifAt("/in/b/x.gif", 13, 400, 1000)));
        EXPECT_EQ(Back.Kept, R.Kept);
        EXPECT_EQ(R.Text().find("path "), Source == A.Path ? std::string::npos : R.Text().find("\npath ") + 1);
    }
    TFolderRecord Old;
    ASSERT_TRUE(TFolderRecord::Parse("gifsplit folder record 1\ngif x.gif\nsource /in/a/x.gif\nwriter h 1\nend\n", Old));
    EXPECT_TRUE(Old.Of.SameAs(GifAt("/in/b/x.gif", 13, 400, 1000))) << "a name alone, as it was written";
}

// The frames of the last complete split in a folder are carried by the records of the splits
// after it until one of them is complete again.
TEST(FolderOwner, TheLastCompleteSplitsFramesAreCarriedOn) {
    TTempDir T;
    const auto Folder = OpenFolder(T.Path());
    std::unique_ptr<TFolderOwner> Owner;
    TFolderRecord Found;
    std::string Error;
    ASSERT_EQ(ClaimFor(*Folder, "x.gif", Owner, Found), TFolderOwner::fcOwned);
    EXPECT_EQ(Owner->Kept().Count, 0) << "no earlier split";
    ASSERT_TRUE(Owner->MarkComplete({1, 2, "names=f%02d.png start=5 metadata= black=0", 10}, Error)) << Error;
    Owner.reset();
    const TFrameRange Complete{"f%02d.png", 5, 10};
    for (int Damaged = 0; Damaged < 2; ++Damaged) {  // splits that are never marked complete
        ASSERT_EQ(ClaimFor(*Folder, "x.gif", Owner, Found), TFolderOwner::fcOwned);
        EXPECT_EQ(Owner->Kept(), Complete) << Damaged;
        Owner.reset();
    }
    for (const auto& [Name, Held] : std::vector<std::pair<std::string, bool>>{
             {"f05.png", true}, {"f14.png", true}, {"f15.png", false}, {"f04.png", false}, {"5.png", false}})
        EXPECT_EQ(Complete.Holds(Name), Held) << Name;
    ASSERT_EQ(ClaimFor(*Folder, "x.gif", Owner, Found), TFolderOwner::fcOwned);
    ASSERT_TRUE(Owner->MarkComplete({1, 2, "names=%d.png start=0 metadata= black=0", 3}, Error)) << Error;
    Owner.reset();
    ASSERT_EQ(ClaimFor(*Folder, "x.gif", Owner, Found), TFolderOwner::fcOwned);
    EXPECT_EQ(Owner->Kept(), (TFrameRange{"%d.png", 0, 3})) << "the newer complete split";
}

// A record other users can open (an earlier version made them 0644) is not trusted with its lock:
// whoever holds it, the claim puts a record of its own (0600) in its place, and two claims racing
// for that never both win.
TEST(FolderOwner, ARecordOthersCanOpenIsReplacedNotWaitedFor) {
    TTempDir T;
    const std::string Record = (T.Path() / ".gifsplit").string();
    for (int Round = 0; Round < 50; ++Round) {
        fs::remove(Record);
        std::ofstream(Record) << "gifsplit folder record 1\ngif x.gif\nsource x.gif\nwriter h 1\nend\n";
        fs::permissions(Record, fs::perms(0644));
        const int Held = ::open(Record.c_str(), O_RDONLY);
        ASSERT_EQ(::flock(Held, LOCK_EX | LOCK_NB), 0);
        std::vector<std::unique_ptr<TFolderOwner>> Owners(4);  // held until every claim is made
        std::atomic<int> Busy{0};
        std::vector<std::thread> Claims;
        for (auto& Owner : Owners)
            Claims.emplace_back([&] {
                const auto Folder = OpenFolder(T.Path());
                TFolderRecord Found;
                std::string Error;
                const TFolderOwner::TClaim C = TFolderOwner::Claim(*Folder, "x.gif", "x.gif", Owner, Found, Error);
                if (C == TFolderOwner::fcInUse) ++Busy;
                else if (C != TFolderOwner::fcOwned) ADD_FAILURE() << C << " " << Error;
            });
        for (auto& Th : Claims) Th.join();
        ::close(Held);
        const long Owned = std::count_if(Owners.begin(), Owners.end(), [](const auto& O) { return O != nullptr; });
        Owners.clear();
        EXPECT_EQ(Owned, 1) << "round " << Round;
        EXPECT_EQ(Busy.load(), 3);
        struct stat St {};
        ASSERT_EQ(::stat(Record.c_str(), &St), 0);
        EXPECT_EQ(St.st_mode & 0777, 0600u);
        EXPECT_EQ(EntriesOf(T.Path()), std::vector<std::string>{".gifsplit"}) << "no temporary record left";
    }
}

}  // namespace

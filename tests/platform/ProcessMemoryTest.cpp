/*
 * Checks how the block allocator keeps freed large blocks for reuse, through the address and
 * capacity it returns and its count of kept bytes. Each test takes blocks, gives them back and
 * compares that count. The count is shared by the whole process, so the fixture empties it around
 * each test. The address space limit is set in a forked child, so that the test process keeps its
 * own.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "platform/ProcessMemory.h"
#include "support/Sanitizers.h"

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

// Has no destructor: a block taken must be handed to Give once, and copies name the same memory.
struct TBlock {
    void* P = nullptr;
    std::size_t Capacity = 0;
};

TBlock Take(std::size_t Bytes) {
    TBlock B;
    B.P = IEAllocateBlock(Bytes, B.Capacity);
    EXPECT_NE(B.P, nullptr);
    EXPECT_GE(B.Capacity, Bytes);
    return B;
}

// Passes the capacity the allocator reported, which may exceed the bytes asked for.
void Give(const TBlock& B) { IEFreeBlock(B.P, B.Capacity); }

class KeptBlocks : public ::testing::Test {
protected:
    void SetUp() override { IEReleaseKeptBlocks(); }
    void TearDown() override { IEReleaseKeptBlocks(); }
};

TEST_F(KeptBlocks, ALargeBlockFreedServesTheNextOfAboutItsSize) {
    const TBlock Small = Take(kMiB);
    Give(Small);
    EXPECT_EQ(IEKeptBlockBytes(), 0u) << "the allocator keeps small blocks itself";

    const TBlock Frame = Take(40 * kMiB + 128);
    Give(Frame);
    EXPECT_EQ(IEKeptBlockBytes(), Frame.Capacity);
    // Much smaller: the kept block would waste too much of itself.
    const TBlock Smaller = Take(33 * kMiB);
    EXPECT_NE(Smaller.P, Frame.P);
    EXPECT_EQ(IEKeptBlockBytes(), Frame.Capacity);
    // 39 MiB leaves about 1 MiB of the kept block unused, where 33 MiB would have left about 7.
    const TBlock Again = Take(39 * kMiB);
    EXPECT_EQ(Again.P, Frame.P);
    EXPECT_EQ(Again.Capacity, Frame.Capacity);
    EXPECT_EQ(IEKeptBlockBytes(), 0u);
    // The same block written over its whole size: the capacity told is there.
    static_cast<char*>(Again.P)[Again.Capacity - 1] = 1;
    Give(Again);
    Give(Smaller);
}

TEST_F(KeptBlocks, KeptMemoryIsBounded) {
    std::vector<TBlock> Blocks;
    for (int i = 0; i < 6; ++i) Blocks.push_back(Take(64 * kMiB));
    for (const TBlock& B : Blocks) Give(B);
    // Six blocks make 384 MiB; four of them, 4 * 64, fill the bound exactly.
    EXPECT_EQ(IEKeptBlockBytes(), 256 * kMiB);
    // The newest are kept.
    for (int i = 0; i < 4; ++i) {
        const TBlock B = Take(64 * kMiB);
        bool Newest = false;
        for (int j = 2; j < 6; ++j) Newest |= B.P == Blocks[std::size_t(j)].P;
        EXPECT_TRUE(Newest);
        Blocks[std::size_t(i)] = B;
    }
    EXPECT_EQ(IEKeptBlockBytes(), 0u);
    for (int i = 0; i < 4; ++i) Give(Blocks[std::size_t(i)]);
    const TBlock Huge = Take(300 * kMiB);
    Give(Huge);
    EXPECT_EQ(IEKeptBlockBytes(), 256 * kMiB) << "a block larger than the bound is given back";
    IEReleaseKeptBlocks();
    EXPECT_EQ(IEKeptBlockBytes(), 0u);
}

TEST_F(KeptBlocks, KeptBlocksAreGivenBackForABlockThatCannotBeHadOtherwise) {
#ifdef IE_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "the sanitizer's shadow memory reserves terabytes of address space: no limit can be set here";
#endif
    // In a child whose address space leaves room for 50 MiB more than it holds, 240 MiB of it in
    // kept blocks too small for a request of 100 MiB.
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        std::vector<TBlock> Blocks;
        for (int i = 0; i < 4; ++i) Blocks.push_back(Take(60 * kMiB));
        // 4 * 60 = 240 MiB is below the 256 MiB bound, so all four stay kept and mapped.
        for (const TBlock& B : Blocks) Give(B);
        std::size_t Pages = 0;
        std::ifstream("/proc/self/statm") >> Pages;
        // The first field of statm counts mapped pages, kept blocks included. 100 MiB exceeds the
        // 50 left, but fits once the 240 are unmapped.
        const rlim_t Limit = rlim_t(Pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + 50 * kMiB;
        const rlimit As{Limit, Limit};
        ::setrlimit(RLIMIT_AS, &As);
        std::size_t Capacity = 0;
        void* P = IEAllocateBlock(100 * kMiB, Capacity);
        ::_exit(P != nullptr && IEKeptBlockBytes() == 0 ? 0 : 1);
    }
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    // A child ended by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
}

}  // namespace

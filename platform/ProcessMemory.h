#pragma once
// How the process's allocator treats memory given back between frames.
#include <cstddef>

/// Lets the allocator keep freed memory (up to 64 MiB at the top of each heap) for the next
/// frame instead of returning it to the system after every one: a split allocates and frees the
/// same buffers (the deflate state, the LZW data, the frame copies) once per frame, and giving
/// them back each time costs a system call and page faults per buffer. Changes the whole
/// process's allocator: called once at a program's start-up (the command line's, the window's),
/// never by a library loaded into another program (the Python module).
void IEKeepFreedMemoryForReuse();

/// Storage for a picture's rows, Bytes or more (Capacity tells how many; the block is given
/// back with it); null when the memory cannot be had. Blocks of 32 MiB and more, which the
/// allocator maps afresh and unmaps at every free, are kept here when freed, a few at a time
/// (256 MiB at most in all), for the next block of about their size: a split frees and asks for
/// the same large buffers at every frame, and a kept block costs no page faults. A request that
/// cannot be met gives the kept blocks back before it fails. The kept blocks' lock is held
/// across fork(), so a child forked meanwhile finds it free.
void* IEAllocateBlock(std::size_t Bytes, std::size_t& Capacity);
void IEFreeBlock(void* Block, std::size_t Capacity);
/// Keeps blocks from From bytes on (at most 32 MiB), up to Most of them (4 to 1024), instead of
/// only the allocator's mapped ones: for code that cannot change the allocator's thresholds
/// for the whole process (the Python module, loaded into another program) and asks for and
/// frees frame-sized pictures at every frame. The memory kept stays within 256 MiB.
void IEKeepBlocksFrom(std::size_t From, int Most);
/// Gives the kept blocks back to the system.
void IEReleaseKeptBlocks();
/// The memory the kept blocks take now.
std::size_t IEKeptBlockBytes();

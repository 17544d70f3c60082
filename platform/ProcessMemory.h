#pragma once
// How the process's allocator treats memory given back between frames.

/// Lets the allocator keep freed memory (up to 64 MiB at the top of each heap) for the next
/// frame instead of returning it to the system after every one: a split allocates and frees the
/// same buffers (the deflate state, the LZW data, the frame copies) once per frame, and giving
/// them back each time costs a system call and page faults per buffer. Call once at start-up.
void IEKeepFreedMemoryForReuse();

#pragma once
// How the process hands freed memory back to the system.

/// Keeps freed heap memory for reuse instead of returning it to the system at every free. A
/// split frees and allocates the same few buffers on many threads; returning them each time
/// makes the system flush the address space on every core, which costs more than the split.
void KeepFreedMemoryForReuse();

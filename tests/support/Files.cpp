/*
 * Writes test bytes to disk, closing the stream before checking it so that a failed final flush is
 * noticed too.
 */
#include "support/Files.h"

#include <gtest/gtest.h>

#include <fstream>

void WriteFile(const std::string& Path, const std::vector<std::uint8_t>& Bytes) {
    std::ofstream Out(Path, std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
    Out.close();
    if (!Out) ADD_FAILURE() << "cannot write " << Path;
}

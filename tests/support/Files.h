#pragma once
// Files as the tests make them.
#include <cstdint>
#include <string>
#include <vector>

/// Writes Bytes to Path (replacing it); a write that fails fails the test.
void WriteFile(const std::string& Path, const std::vector<std::uint8_t>& Bytes);

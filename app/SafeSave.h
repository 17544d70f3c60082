#pragma once
// Replacing a file without ever losing the old one.
#include <functional>
#include <string>

/// Runs Write on a temporary file in Path's folder, then renames it over Path. Write returns
/// false (or throws) when the output is incomplete; the temporary is then removed, the old file
/// stays, and an EIEError is thrown (or the thrown error passes on). Write receives the
/// temporary file's path.
void SafeReplaceFile(const std::string& Path, const std::function<bool(const std::string& TempPath)>& Write);

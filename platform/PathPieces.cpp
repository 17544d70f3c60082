/*
 * Works on the text of paths without requiring that the file exists; symbolic links are not
 * resolved.
 */
#include "platform/PathPieces.h"

#include <filesystem>
#include <system_error>

std::string ExtensionOf(const std::string& Path) {
    const std::size_t Slash = Path.find_last_of('/');
    const std::size_t Dot = Path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension.
    if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return {};
    return Path.substr(Dot);
}

std::string AbsolutePath(const std::string& Path) {
    std::error_code Ec;
    const std::filesystem::path P = std::filesystem::absolute(Path, Ec);
    return Ec ? Path : P.lexically_normal().string();
}

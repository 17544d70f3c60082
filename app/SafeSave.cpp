#include "app/SafeSave.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "image/IEErrors.h"

namespace {

std::string AbsolutePath(const std::string& Path) {
    std::error_code Ec;
    std::filesystem::path P = std::filesystem::absolute(Path, Ec);
    return Ec ? Path : P.lexically_normal().string();
}

// The permissions a newly created file would get (mkstemp makes its file private).
mode_t NewFileMode() {
    static const mode_t Mode = [] {
        const mode_t Mask = ::umask(022);
        ::umask(Mask);
        return static_cast<mode_t>(0666 & ~Mask);
    }();
    return Mode;
}

}  // namespace

void SafeReplaceFile(const std::string& Path, const std::function<bool(const std::string& TempPath)>& Write) {
    const std::filesystem::path Target(Path);
    std::filesystem::path Dir = Target.parent_path();
    if (Dir.empty()) Dir = ".";
    // A hidden name in the same folder, so the final rename stays on one file system.
    std::string Pattern = (Dir / ("." + Target.filename().string() + ".XXXXXX")).string();
    std::vector<char> Name(Pattern.begin(), Pattern.end());
    Name.push_back('\0');
    const int Fd = ::mkstemp(Name.data());
    if (Fd < 0) {
        const int E = errno;
        throw EFCreateError(AbsolutePath(Path), std::strerror(E), E);
    }
    ::fchmod(Fd, NewFileMode());
    ::close(Fd);
    const std::string Temp(Name.data());
    bool Done = false;
    try {
        Done = Write(Temp);
    } catch (...) {
        ::unlink(Temp.c_str());
        throw;
    }
    if (!Done) {
        ::unlink(Temp.c_str());
        throw EIEError("Cannot write file \"" + AbsolutePath(Path) + "\". The image could not be written completely.");
    }
    if (std::rename(Temp.c_str(), Path.c_str()) != 0) {
        const int E = errno;
        ::unlink(Temp.c_str());
        throw EFCreateError(AbsolutePath(Path), std::strerror(E), E);
    }
}

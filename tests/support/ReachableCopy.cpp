/*
 * Copies a file into a fresh folder under /tmp and checks step by step that other users could run
 * it from there. Each failed check stores its reason and ends the constructor, so the path is
 * filled in only when all of them passed.
 */
#include "support/ReachableCopy.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

namespace fs = std::filesystem;

TReachableCopy::TReachableCopy(const std::string& Source) {
    const std::string Template = "/tmp/gifsplit-reachable-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated buffer.
    std::vector<char> Pattern(Template.begin(), Template.end());
    Pattern.push_back('\0');
    if (!::mkdtemp(Pattern.data())) {
        fProblem = std::string("no folder can be made under /tmp: ") + std::strerror(errno);
        return;
    }
    fFolder = Pattern.data();
    struct statvfs Fs {};
    // mkdtemp makes the folder with mode 0700, which would shut other users out.
    if (::chmod(fFolder.c_str(), 0755) != 0) {
        fProblem = "the folder " + fFolder + " cannot be opened to other users: " + std::strerror(errno);
        return;
    }
    if (::statvfs(fFolder.c_str(), &Fs) == 0 && (Fs.f_flag & ST_NOEXEC)) {
        fProblem = "/tmp is mounted noexec: no program can be run from there";
        return;
    }
    if (const std::string Closed = FolderOthersCannotEnter(fFolder); !Closed.empty()) {
        fProblem = "other users cannot enter " + Closed;
        return;
    }
    const std::string Target = fFolder + "/" + fs::path(Source).filename().string();
    std::error_code Ec;
    fs::copy_file(Source, Target, Ec);
    if (Ec) {
        fProblem = "cannot copy " + Source + " to " + Target + ": " + Ec.message();
        return;
    }
    fPath = Target;
}

TReachableCopy::~TReachableCopy() {
    std::error_code Ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    if (!fFolder.empty()) fs::remove_all(fFolder, Ec);
}

std::string FolderOthersCannotEnter(const std::string& Path) {
    std::error_code Ec;
    fs::path P = fs::absolute(Path, Ec);
    // For /tmp/a, Step grows through "/", "/tmp" and "/tmp/a".
    for (fs::path Step; const fs::path& Part : P) {
        Step /= Part;
        struct stat St {};
        // A step that cannot be examined counts as closed.
        if (::stat(Step.c_str(), &St) != 0) return Step.string();
        if (S_ISDIR(St.st_mode) && (St.st_mode & S_IXOTH) == 0) return Step.string();
    }
    return {};
}

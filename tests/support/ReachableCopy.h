#pragma once
// What a test runs as another user (it drops root's privileges for its child) must be where
// that user can reach it: a checkout or build folder may lie inside a folder only its owner can
// enter (mode 0700, as `mktemp -d` makes).
#include <string>

/// A copy of the file at Source (mode kept: a program stays a program) in a fresh folder under
/// /tmp that every user can enter (0755), removed with the copy at the end. When it cannot be
/// made, or programs cannot be run from there (a noexec mount), Path() is "" and Problem() says
/// why, for the test to skip with.
class TReachableCopy {
public:
    explicit TReachableCopy(const std::string& Source);
    ~TReachableCopy();
    TReachableCopy(const TReachableCopy&) = delete;
    TReachableCopy& operator=(const TReachableCopy&) = delete;

    const std::string& Path() const { return fPath; }
    const std::string& Problem() const { return fProblem; }

private:
    std::string fFolder;
    std::string fPath;
    std::string fProblem;
};

/// The first folder on the way to Path (Path itself included) that users other than its owner
/// cannot enter; "" when every one of them can be entered.
std::string FolderOthersCannotEnter(const std::string& Path);

#pragma once
// The errors that the imaging layer raises. Codecs report unreadable data through
// the Aborting flag instead; these are for failures that must reach the caller.
#include <stdexcept>
#include <string>

class EIEError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A PNG that libpng could not produce ("Error on creating PNG", with libpng's own reason
/// after a colon when it gave one).
class EInvalidGraphic : public EIEError {
public:
    using EIEError::EIEError;
};

/// A PNG that could not be produced for want of memory: for the writer's own copies, for
/// libpng's structures or for its encoder.
class EGraphicOutOfMemory : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

/// A file that cannot be opened for reading.
class EFOpenError : public EIEError {
public:
    EFOpenError(const std::string& Path, const std::string& Reason, int Errno = 0);
    int Errno() const noexcept { return fErrno; }
private:
    int fErrno;
};

/// A file that cannot be created.
class EFCreateError : public EIEError {
public:
    EFCreateError(const std::string& Path, const std::string& Reason, int Errno = 0);
    int Errno() const noexcept { return fErrno; }
private:
    int fErrno;
};

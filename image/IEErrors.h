#pragma once
// The errors that the imaging layer raises. Codecs report unreadable data through
// the Aborting flag instead; these are for failures that must reach the caller.
#include <stdexcept>
#include <string>

class EIEError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A PNG that libpng could not produce ("Error on creating PNG").
class EInvalidGraphic : public EIEError {
public:
    using EIEError::EIEError;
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

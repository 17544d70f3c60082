/*
 * Builds the message of each file error from path and reason, and keeps the error number beside
 * it.
 */
#include "image/IEErrors.h"

EFOpenError::EFOpenError(const std::string& Path, const std::string& Reason, int Errno)
    : EIEError("Cannot open file \"" + Path + "\". " + Reason), fErrno(Errno) {}

EFCreateError::EFCreateError(const std::string& Path, const std::string& Reason, int Errno)
    : EIEError("Cannot create file \"" + Path + "\". " + Reason), fErrno(Errno) {}

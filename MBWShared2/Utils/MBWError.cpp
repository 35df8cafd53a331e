/*
 * Builds error values from a plain message or a system error code, and wraps such a value in an
 * exception so a catcher gets both text and value.
 */
#include "MBWShared2/Utils/MBWError.h"

namespace mbw {

MBWError::MBWError(QString domain, int code, QString localizedDescription)
    : domain_(std::move(domain)), code_(code), localizedDescription_(std::move(localizedDescription)) {}

MBWError MBWError::errorWithMessage(const QString& message) {
    return MBWError(QString::fromLatin1(kDomain), 0, message);
}

void MBWError::create(MBWError* error, const QString& message) {
    if (error)
        *error = errorWithMessage(message);
}

MBWError MBWError::fromSystemError(const std::error_code& code, const QString& path) {
    return MBWError(QString::fromLatin1(kPosixDomain), code.value(),
                    QStringLiteral("%1: %2").arg(path, QString::fromStdString(code.message())));
}

// The base class is initialised before error_, so the text for what() is taken before the move
// empties error.
FileSystemError::FileSystemError(MBWError error)
    : std::runtime_error(error.localizedDescription().toStdString()), error_(std::move(error)) {}

} // namespace mbw

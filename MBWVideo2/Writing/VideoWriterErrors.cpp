/*
 * Builds the movie writer's exceptions and reads their payloads back. Each named factory pairs a
 * case with the payload type that belongs to it and passes both to the constructor, which composes
 * the what() text once. The accessors then look at the stored variant, not at the case, so asking
 * for a payload of another kind yields an empty value instead of throwing.
 */
#include "MBWVideo2/Writing/VideoWriterErrors.h"

namespace mbw {

VideoWriterErrors::VideoWriterErrors(Case errorCase, Payload payload)
    : case_(errorCase), payload_(std::move(payload)), description_(caseName(errorCase)) {
    // Reads the member, since the parameter has been moved from by now. A Status of 3 with
    // writerIsntReady gives "writerIsntReady(3)"; std::monostate matches no branch and leaves the
    // bare name.
    if (const auto* error = std::get_if<PlatformError>(&payload_))
        description_ += "(" + error->text + ")";
    else if (const auto* status = std::get_if<Status>(&payload_))
        description_ += "(" + std::to_string(status->value) + ")";
    else if (const auto* path = std::get_if<Path>(&payload_))
        description_ += "(" + path->value.toStdString() + ")";
}

VideoWriterErrors VideoWriterErrors::failedToAddVideo(std::string platformError) {
    return VideoWriterErrors(Case::failedToAddVideo, PlatformError{std::move(platformError)});
}

VideoWriterErrors VideoWriterErrors::failedToAddAudio(std::string platformError) {
    return VideoWriterErrors(Case::failedToAddAudio, PlatformError{std::move(platformError)});
}

VideoWriterErrors VideoWriterErrors::writerIsntReady(int status) {
    return VideoWriterErrors(Case::writerIsntReady, Status{status});
}

VideoWriterErrors VideoWriterErrors::moviePathAlreadyExists(QString path) {
    return VideoWriterErrors(Case::moviePathAlreadyExists, Path{std::move(path)});
}

VideoWriterErrors VideoWriterErrors::couldNotStartWriting(std::string platformError, int systemError) {
    // With neither a text nor an errno there is no payload, so what() has no empty parentheses.
    // Either one alone is enough to keep it.
    if (platformError.empty() && systemError == 0)
        return plain(Case::couldNotStartWriting);
    // The errno is reachable only through systemError(); the description shows just the text.
    return VideoWriterErrors(Case::couldNotStartWriting, PlatformError{std::move(platformError), systemError});
}

VideoWriterErrors VideoWriterErrors::plain(Case errorCase) { return VideoWriterErrors(errorCase, std::monostate{}); }

std::string VideoWriterErrors::platformError() const {
    const auto* error = std::get_if<PlatformError>(&payload_);
    return error ? error->text : std::string();
}

int VideoWriterErrors::systemError() const {
    const auto* error = std::get_if<PlatformError>(&payload_);
    return error ? error->systemError : 0;
}

int VideoWriterErrors::status() const {
    const auto* status = std::get_if<Status>(&payload_);
    // 0 is also a status a writer can report, so check errorCase() before relying on it.
    return status ? status->value : 0;
}

QString VideoWriterErrors::path() const {
    const auto* path = std::get_if<Path>(&payload_);
    return path ? path->value : QString();
}

const char* VideoWriterErrors::caseName(Case errorCase) {
    switch (errorCase) {
    case Case::failedToAddVideo:
        return "failedToAddVideo";
    case Case::failedToAddAudio:
        return "failedToAddAudio";
    case Case::writerIsntReady:
        return "writerIsntReady";
    case Case::moviePathAlreadyExists:
        return "moviePathAlreadyExists";
    case Case::noVideoInput:
        return "noVideoInput";
    case Case::noMicrophoneInput:
        return "noMicrophoneInput";
    case Case::noAppAudioInput:
        return "noAppAudioInput";
    case Case::cannotAddVideo:
        return "cannotAddVideo";
    case Case::cannotAddAudio:
        return "cannotAddAudio";
    case Case::cannotCreateMicrophoneInput:
        return "cannotCreateMicrophoneInput";
    case Case::cannotCreateAppAudioInput:
        return "cannotCreateAppAudioInput";
    case Case::noPixelBufferAdaptor:
        return "noPixelBufferAdaptor";
    case Case::couldNotStartWriting:
        return "couldNotStartWriting";
    }
    // Reached only by a value outside the enumerators. Without a default label, compilers can warn
    // when a new case lacks its name here.
    return "unknown";
}

} // namespace mbw

#pragma once
// The movie writer's errors: one case each, some with a payload, no message texts. Callers log the case as it is
// (what() gives the case's name and payload).

#include <QString>

#include <exception>
#include <string>
#include <variant>

namespace mbw {

class VideoWriterErrors : public std::exception {
public:
    enum class Case {
        failedToAddVideo,            // payload: the platform writer's error
        failedToAddAudio,            // payload: the platform writer's error
        writerIsntReady,             // payload: the platform writer's status (0 unknown, 2 completed, 3 failed...)
        moviePathAlreadyExists,      // payload: the file path
        noVideoInput,
        noMicrophoneInput,
        noAppAudioInput,
        cannotAddVideo,
        cannotAddAudio,
        cannotCreateMicrophoneInput,
        cannotCreateAppAudioInput,
        noPixelBufferAdaptor,
        couldNotStartWriting,
    };

    static VideoWriterErrors failedToAddVideo(std::string platformError);
    static VideoWriterErrors failedToAddAudio(std::string platformError);
    static VideoWriterErrors writerIsntReady(int status);
    static VideoWriterErrors moviePathAlreadyExists(QString path);
    // Any case without a payload.
    static VideoWriterErrors plain(Case errorCase);

    Case errorCase() const { return case_; }
    // The payloads: empty or 0 for a case that has none of that kind.
    std::string platformError() const;
    int status() const;
    QString path() const;

    // "writerIsntReady(3)", "moviePathAlreadyExists(/home/…/Recording.mov)", "noVideoInput".
    const char* what() const noexcept override { return description_.c_str(); }

    static const char* caseName(Case errorCase);

private:
    struct PlatformError {
        std::string text;
    };
    struct Status {
        int value;
    };
    struct Path {
        QString value;
    };
    using Payload = std::variant<std::monostate, PlatformError, Status, Path>;

    VideoWriterErrors(Case errorCase, Payload payload);

    Case case_;
    Payload payload_;
    std::string description_;
};

} // namespace mbw

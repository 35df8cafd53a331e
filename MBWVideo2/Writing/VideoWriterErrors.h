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
        couldNotStartWriting,        // payload, when known: the platform writer's error and the errno behind it
    };

    static VideoWriterErrors failedToAddVideo(std::string platformError);
    static VideoWriterErrors failedToAddAudio(std::string platformError);
    static VideoWriterErrors writerIsntReady(int status);
    static VideoWriterErrors moviePathAlreadyExists(QString path);
    // Why, when it is known: "the movie could not be started: No space left on device" and ENOSPC.
    static VideoWriterErrors couldNotStartWriting(std::string platformError, int systemError = 0);
    // Any case without a payload.
    static VideoWriterErrors plain(Case errorCase);

    Case errorCase() const { return case_; }
    // The payloads: empty or 0 for a case that has none of that kind.
    std::string platformError() const;
    // The errno behind the platform writer's error (ENOSPC for a full disk), or 0.
    int systemError() const;
    int status() const;
    QString path() const;

    // "writerIsntReady(3)", "moviePathAlreadyExists(/home/…/Recording.mov)", "noVideoInput".
    const char* what() const noexcept override { return description_.c_str(); }

    static const char* caseName(Case errorCase);

private:
    struct PlatformError {
        std::string text;
        int systemError = 0;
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

#pragma once
// A playback stream to the audio server for the movie player's decode thread: float samples, interleaved, at the
// movie's own rate. Used by one thread only. Writing blocks only when the server already holds more than its
// target buffer, which the player's pacing keeps from happening.

#include <cstddef>
#include <memory>
#include <string>

namespace platform::movie {

class AudioPlayback {
public:
    // Null, with the reason in `error`, when the server cannot be reached or refuses the stream. An empty
    // `server` is the default one.
    static std::unique_ptr<AudioPlayback> open(const std::string& server, int sampleRate, int channelCount,
                                               std::string& error);
    ~AudioPlayback();
    AudioPlayback(const AudioPlayback&) = delete;
    AudioPlayback& operator=(const AudioPlayback&) = delete;

    int sampleRate() const { return sampleRate_; }
    int channelCount() const { return channelCount_; }

    // Queues `frameCount` frames; false when the connection failed.
    bool write(const float* interleaved, std::size_t frameCount);
    // Drops what the server holds and has not played yet.
    void flush();

private:
    struct Simple;
    AudioPlayback(Simple* simple, int sampleRate, int channelCount);
    Simple* simple_;
    int sampleRate_;
    int channelCount_;
};

} // namespace platform::movie

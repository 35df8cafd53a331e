#pragma once
// A movie side for tests of what shows or drives the recording: it opens at once (or refuses while it has nothing to
// record with), and a movie it is asked to finish completes only when the test says so, so that each phase of the
// controller holds for as long as the test looks at it.
//
//   const auto movies = std::make_shared<HeldMovies>();
//   const auto controller = heldRecording(movies);
//   bringTo(*controller, RecordingController::Phase::finishing);
//   movies->complete();     // idle again

#include "app/Model/Store/Recording/RecordingController.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace mbw {

class HeldMovies final : public RecordingController::MovieSide {
public:
    void open(const QUrl& url) override {
        if (!openable)
            throw std::runtime_error("nothing renders the program output");
        opened.push_back(url);
    }
    void finish(std::function<void(std::shared_ptr<VideoWriter>)> completed) override {
        pending.push_back(std::move(completed));
    }
    bool canOpen() const override { return openable; }

    // The movie finished first is complete now, as a writer's completion comes on the main queue. False when none
    // was being finished.
    bool complete() {
        if (pending.empty())
            return false;
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        done(nullptr);
        return true;
    }

    bool openable = true;
    std::vector<QUrl> opened;
    std::vector<std::function<void(std::shared_ptr<VideoWriter>)>> pending;
};

// A controller over `movies`, naming them "Recording 1.mov", "Recording 2.mov"... in a folder that is never written.
inline std::shared_ptr<RecordingController> heldRecording(std::shared_ptr<HeldMovies> movies) {
    return RecordingController::create(std::move(movies), [named = std::make_shared<int>(0)] {
        return QUrl::fromLocalFile(QStringLiteral("/held/Recording %1.mov").arg(++*named));
    });
}

// From idle to `phase` the way a user gets there: running by a start; finishing by a start and a stop; starting by a
// start, a stop and a start (a start that waits for the movie before).
inline void bringTo(RecordingController& controller, RecordingController::Phase phase) {
    using Phase = RecordingController::Phase;
    if (phase == Phase::idle)
        return;
    controller.start();
    if (phase == Phase::running)
        return;
    controller.stop();
    if (phase == Phase::starting)
        controller.start();
}

} // namespace mbw

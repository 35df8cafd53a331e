#pragma once
// Follow the window another application opens for a picker: every 0.5 s, on the main queue's timer, the window list
// is searched for a descriptor. AllMatchingWindowsFinder publishes every match with a fresh image (the web-page
// picker), SinglePickedWindowFinder an image of the first match (the application picker's preview). Polling starts
// with start(), restarts with a second start(), and ends with stop() or with the finder.
//
// Main thread only.
#include "MBWVideo2/Model/Streams/WindowDescriptor.h"
#include "MBWVideo2/Window/Finder/WindowFromUserSession.h"

#include <QImage>
#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace mbw {

class AbstractWindowFinder : public QObject {
    Q_OBJECT
public:
    ~AbstractWindowFinder() override;

    const std::optional<WindowDescriptor>& windowDescriptor() const;
    // Looks for `descriptor` from now on; the first poll comes 0.5 s later.
    void start(const WindowDescriptor& descriptor);
    // No more polls; what was published stays.
    void stop();
    bool isPolling() const;
    // One poll.
    virtual void update();

Q_SIGNALS:
    // After every change of what the finder publishes (also when a poll finds the same).
    void changed();

protected:
    explicit AbstractWindowFinder(QObject* parent = nullptr);

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

class AllMatchingWindowsFinder final : public AbstractWindowFinder {
    Q_OBJECT
public:
    explicit AllMatchingWindowsFinder(QObject* parent = nullptr);
    const std::vector<std::shared_ptr<WindowFromUserSession>>& matchingWindows() const;
    void update() override;

private:
    std::vector<std::shared_ptr<WindowFromUserSession>> matchingWindows_;
};

class SinglePickedWindowFinder final : public AbstractWindowFinder {
    Q_OBJECT
public:
    explicit SinglePickedWindowFinder(QObject* parent = nullptr);
    const std::optional<QImage>& dropPreviewImage() const;
    // Sets the preview, none clears it; the picker clears it when its file has no application.
    void setDropPreviewImage(std::optional<QImage> image);
    void update() override;

private:
    std::optional<QImage> dropPreviewImage_;
};

} // namespace mbw

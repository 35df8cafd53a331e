#pragma once
// The record button: a record icon while idle and a red stop icon while recording, beside the elapsed time of
// the running recording ("00:42"), and before them the recording's notice when there is one (RecordingNoticeLabel).
// What it shows and offers is the recording controller's, asked afresh at each of its changes: the stop icon while
// the controller records (until the movie is complete), and a click that does what the controller's toggle() says
// (stop, start, or nothing, the button then disabled, its icon faded), through the application delegate as the
// menu's items do. The elapsed time comes from GeneralUIState::recordingDurationState at most once a second (the
// latest of each second); after a recording stops the text keeps its last value.
//
//   toolbar->addWidget(new RecordButton(/*forToolbar*/ true, delegate->recordingController()));
//
// Main thread only.

#include "app/Model/Store/GeneralUIState.h"
#include "app/Model/Store/Recording/RecordingController.h"
#include "app/Views/Transport/RecordingNotice.h"

#include "Platform/Reactive/CancellableSet.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QToolButton;

namespace mbw {

class Tooltip;

class RecordButton final : public QWidget {
    Q_OBJECT

public:
    // Outside a window toolbar (`forToolbar` false) the view pads itself by 8 on every side. Without a controller
    // it shows idle and offers nothing.
    RecordButton(bool forToolbar, std::shared_ptr<RecordingController> recording,
                 std::shared_ptr<GeneralUIState> uiState = GeneralUIState::shared(), QWidget* parent = nullptr,
                 std::shared_ptr<RecordingNotices> notices = RecordingNotices::shared());
    ~RecordButton() override;

    bool forToolbar() const { return forToolbar_; }
    // The elapsed time shown.
    QString recordingDuration() const;
    QToolButton* button() const { return button_; }
    QLabel* durationLabel() const { return duration_; }
    RecordingNoticeLabel* noticeLabel() const { return notice_; }
    // The icon's colour now.
    QColor iconColor() const { return iconColor_; }

    // What a click does: the delegate's stop or start as the controller's toggle() says; nothing when the
    // application's delegate is not an AppDelegate.
    void click();

protected:
    void changeEvent(QEvent* event) override;
    // Asks the controller again: what it can record with may have come since its last change.
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    const bool forToolbar_;
    const std::shared_ptr<RecordingController> recording_;
    const std::shared_ptr<GeneralUIState> uiState_;
    QToolButton* button_ = nullptr;
    QLabel* duration_ = nullptr;
    RecordingNoticeLabel* notice_ = nullptr;
    QColor iconColor_;
    std::unique_ptr<Tooltip> tooltip_;
    platform::CancellableSet subscriptions_; // last: ends first
};

} // namespace mbw

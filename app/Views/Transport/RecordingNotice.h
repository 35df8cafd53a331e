#pragma once
// The short line shown beside the record button while a recording runs: something the recording lost (its
// microphone's sound) or got back. Not an alert: the show goes on, and the presentation may be on a projector.
// The record button and the presentation's strip each show it with a RecordingNoticeLabel.
//
//   RecordingNotices::shared()->show({text, toolTip, RecordingNotices::Kind::lasting});
//   RecordingNotices::shared()->clear();    // the recording stopped
//
// A lasting notice stays until it is replaced or cleared; a passing one is cleared after kPassingShown (timed on
// the main queue's scheduler), and the labels fade it out.
//
// Main thread only.

// Qt's headers first: moc reads the standard library's only after them.
#include <QLabel>
#include <QString>

#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Published.h"

#include <cstdint>
#include <memory>

namespace mbw {

class OpacityFade;

// Held by a shared_ptr (a passing notice's clearing holds it weakly).
class RecordingNotices final : public platform::ObservableObject,
                               public std::enable_shared_from_this<RecordingNotices> {
public:
    enum class Kind : std::uint8_t {
        lasting = 1, // a loss: shown until it is over
        passing = 2, // a return: shown for a while
    };
    struct Notice {
        // Plain text, both: markup in them is shown as written. Empty: nothing is shown.
        QString text;
        // Empty: the text is the tooltip.
        QString toolTip;
        Kind kind = Kind::lasting;
        friend bool operator==(const Notice&, const Notice&) = default;
    };

    static constexpr platform::Duration kPassingShown = std::chrono::seconds(6);
    // How long a label takes to fade a passing notice out.
    static constexpr platform::Duration kFade = std::chrono::milliseconds(800);

    // The one instance for the life of the process, made on first use.
    static std::shared_ptr<RecordingNotices> shared();

    RecordingNotices() = default;

    // Replaces what is shown.
    void show(Notice notice);
    void clear() { show(Notice{}); }

    // What is shown now; the labels follow it.
    platform::Published<Notice> current{*this, Notice{}};

private:
    // Names the notice shown last, so that a passing one's clearing leaves a later notice alone.
    std::uint64_t shown_ = 0;
};

// The notice as a line of text: a warning colour for a loss, the ordinary text colour for a return. Hidden while
// there is none (so it takes no room), faded out when a passing notice goes. The record button's label shortens to
// fit (setShortensToFit), the strip's shows the whole line.
class RecordingNoticeLabel final : public QLabel {
    Q_OBJECT

public:
    explicit RecordingNoticeLabel(std::shared_ptr<RecordingNotices> notices = RecordingNotices::shared(),
                                  QWidget* parent = nullptr);
    ~RecordingNoticeLabel() override;

    // The notice shown; an empty text when none, also while a passing one fades out.
    const RecordingNotices::Notice& shown() const { return shown_; }
    // The label's opacity: 1 while shown, going to 0 while a passing notice fades.
    double opacity() const;

    // Shortens the text at its end to the width the label is given, down to a few characters, in place of asking for
    // the whole line: for a row without room to spare (a toolbar that cannot fit all its items moves some into its
    // overflow menu, the record button among them). The tooltip has the whole text. Off at first.
    void setShortensToFit(bool shortens);
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow(const RecordingNotices::Notice& notice);
    void paintColour();

    const std::shared_ptr<RecordingNotices> notices_;
    RecordingNotices::Notice shown_;
    std::unique_ptr<OpacityFade> fade_;
    bool shortensToFit_ = false;
    platform::CancellableSet subscriptions_; // last: ends first
};

} // namespace mbw

/*
 * Builds a settings panel with two pull-down menus, one for the recorded frame size and one for
 * the frame rate, and keeps their titles in step with the stored state. A chosen item only
 * dispatches an action with an undo name to the video settings slice. The button text changes when
 * the slice publishes the new state, so menu choices, undo and redo take the same path back. A
 * second subscription follows the recording flag and enables or disables both buttons.
 */
#include "app/Views/Properties/VideoRenderProperties.h"

#include "app/Model/Store/StoreBindings.h"
#include "app/Views/Helpers/WrappedMenuButton.h"
#include "app/Views/Properties/PropertyRows.h"
#include "app/Views/Properties/TitledSection.h"

#include "MBWShared2/Geometry/DescribedFrameSize.h"
#include "MBWShared2/Geometry/Geometry.h"

#include "Platform/Reactive/CancellableSet.h"

#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <cmath>
#include <limits>

namespace mbw {

namespace {

constexpr std::array<int, 8> kFrameRates{1, 5, 10, 15, 20, 24, 30, 60};

QString fpsTitle(const QString& number) { return number + QStringLiteral(" fps"); }

// The whole frames per second not above `rate`. A rate no whole number can hold is written as it is ("nan fps");
// this panel never sets one.
QString frameRateTitle(double rate) {
    // Rounds down, so 29.97 is titled "29 fps" and 24.0 "24 fps".
    const double whole = std::floor(rate);
    // The cast below is undefined for values outside qint64. The upper test is >= because the
    // largest qint64 has no exact double and rounds up to 2^63, which is already out of range; the
    // minimum, -2^63, is exact, so < is enough there.
    if (!std::isfinite(whole) || whole < double(std::numeric_limits<qint64>::min()) ||
        whole >= double(std::numeric_limits<qint64>::max()))
        return fpsTitle(QString::number(rate));
    return fpsTitle(QString::number(static_cast<qint64>(whole)));
}

} // namespace

// `panel` must not have a layout yet, as this installs one. The rows may come without a parent:
// adding them to the stack makes them children of `content`, which the subsection then takes over.
void layOutSettingsPanel(QWidget* panel, const QString& header, const std::vector<QWidget*>& rows) {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Each row from the leading edge: its label in the shared column whatever the pane's width (a row that cannot
    // grow would otherwise sit in the middle of a wide pane).
    for (QWidget* row : rows)
        stack->addWidget(row, 0, Qt::AlignLeft);
    auto* frame = new QVBoxLayout(panel);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    frame->addWidget(propertySubsection(header, content, panel));
}

struct VideoRenderProperties::Impl {
    std::shared_ptr<VideoSettingsSlice> videoState;
    std::shared_ptr<GeneralUIState> uiState;
    QToolButton* sizeMenu = nullptr;
    QToolButton* rateMenu = nullptr;
    platform::CancellableSet subscriptions; // last: ends first

    void settingsSection(QWidget* panel) {
        sizeMenu = pullDownMenuButton([this](QMenu* menu) { frameSizeItems(menu); });
        sizeMenu->setObjectName(QStringLiteral("frameSizeMenu"));
        rateMenu = pullDownMenuButton([this](QMenu* menu) { frameRateItems(menu); });
        rateMenu->setObjectName(QStringLiteral("frameRateMenu"));
        layOutSettingsPanel(panel, QStringLiteral("Video"),
                            {new CustomProperty(QStringLiteral("Video Size:"), sizeMenu),
                             new CustomProperty(QStringLiteral("Frame Rate:"), rateMenu)});
    }

    void frameSizeItems(QMenu* menu) {
        for (const DescribedFrameSize& entry : humanReadableFrameSizes()) {
            // Copied so that the handler holds its own value: it runs on a later click, when the
            // loop's `entry` is gone.
            const QSizeF size = entry.size;
            addMenuItem(menu, humanReadableString(size), [this, size] {
                videoState->dispatch(VideoRecordingActions::SetTargetFrameSize{size},
                                     QStringLiteral("Set Video Recording Size"),
                                     bindings_detail::sourceNamed("settingsSection"));
            });
        }
    }

    void frameRateItems(QMenu* menu) {
        for (const int rate : kFrameRates) {
            addMenuItem(menu, fpsTitle(QString::number(rate)), [this, rate] {
                videoState->dispatch(VideoRecordingActions::SetTargetFrameRate{double(rate)},
                                     QStringLiteral("Set Video Recording fps"),
                                     bindings_detail::sourceNamed("settingsSection"));
            });
        }
    }

    // Shows the stored rate even when it is not among the offered ones, since the title is made
    // from the state and not from a menu item.
    void show(const VideoRecordingState& state) {
        sizeMenu->setText(humanReadableString(state.targetFrameSize()));
        rateMenu->setText(frameRateTitle(state.targetFrameRate()));
    }

    void lock(bool recording) {
        sizeMenu->setEnabled(!recording);
        rateMenu->setEnabled(!recording);
    }
};

VideoRenderProperties::VideoRenderProperties(std::shared_ptr<VideoSettingsSlice> videoState,
                                             std::shared_ptr<GeneralUIState> uiState, QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>()) {
    impl_->videoState = std::move(videoState);
    impl_->uiState = std::move(uiState);
    // Must come before the subscriptions: their first values arrive during subscribing and are
    // written to the buttons created here.
    impl_->settingsSection(this);

    // The current values at once, then every change (undo and redo included).
    impl_->videoState->statePublisher()
        .sink([impl = impl_.get()](const VideoRecordingState& state) { impl->show(state); })
        .store(impl_->subscriptions);
    impl_->uiState->isRecording.publisher()
        .sink([impl = impl_.get()](bool recording) { impl->lock(recording); })
        .store(impl_->subscriptions);
}

// The sinks hold a plain pointer to Impl, so they are ended while it and the buttons, which the
// QWidget base deletes later, still exist.
VideoRenderProperties::~VideoRenderProperties() { impl_->subscriptions.clear(); }

} // namespace mbw

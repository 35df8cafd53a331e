/*
 * Builds the properties pane and keeps it in step with the store. The constructor lays out two
 * pages, the content column and the placeholder, then subscribes to the scene list, UI and stream
 * slices; a value from any of them runs the same redraw(), which reads the current states afresh.
 * The recording and scene blocks are made when first needed and afterwards only shown or hidden,
 * while the stream subsection inside the scene block is made and destroyed as a selected input
 * comes and goes. The widgets belong to their Qt parents, and Impl only points at them.
 */
#include "app/Views/Properties/Properties.h"

#include "app/Model/Store/GeneralUIState.h"
#include "app/Views/Helpers/Constants.h"
#include "app/Views/Helpers/Paddings.h"
#include "app/Views/Properties/RecordSettingsProperties.h"
#include "app/Views/Properties/SceneSection.h"
#include "app/Views/Properties/StreamSection.h"
#include "app/Views/Properties/TitledSection.h"
#include "app/Views/Properties/VideoRenderProperties.h"
#include "app/Views/Scene/HeaderAndFooterSizing.h"
#include "app/Views/Workspace/WorkspaceSlots.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/CancellableSet.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <utility>

namespace mbw {

namespace {

// A block's title row: bold, one line, 8 in from the leading edge, at least the panels' title height.
QWidget* blockHeader(const QString& text, QWidget* parent) {
    auto* header = new QLabel(text, parent);
    header->setObjectName(QStringLiteral("blockHeader"));
    header->setTextFormat(Qt::PlainText);
    header->setWordWrap(false);
    QFont bold = QFont(); // the application's size: headers are no controls
    bold.setBold(true);
    header->setFont(bold);
    header->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setContentsMargins(basePadding + 8, basePadding, basePadding, basePadding);
    titleFrame(header);
    return header;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The layout is a QVBoxLayout holding the title and divider, and callers append their sections to
// it; makeRecordingBlock() casts to that type, so the two must change together.
QWidget* block(const QString& title, QWidget* parent) {
    auto* made = new QWidget(parent);
    auto* column = new QVBoxLayout(made);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(blockHeader(title, made));
    column->addWidget(divider(made));
    // With Maximum a block never grows taller than its size hint, so spare height goes to the
    // stretch at the end of the column instead of spreading the rows apart.
    made->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    return made;
}

QString streamTitle(const StreamRef& stream) { return Properties::tr("Stream - %1").arg(stream->name()); }

// Both a null reference and the empty object count as no input. streamTitle() dereferences its
// argument unchecked, so it must only be called after this has returned true.
bool isInput(const StreamRef& stream) { return stream && !stream->isEmptyObject(); }

} // namespace

struct Properties::Impl {
    std::shared_ptr<SceneListSlice> scenes;
    std::shared_ptr<SceneSlice> scene;
    std::shared_ptr<StreamSlice> stream;
    std::shared_ptr<UISlice> uiState;
    std::shared_ptr<RecordingSlice> audioSlice;
    std::shared_ptr<VideoSettingsSlice> videoSlice;

    QWidget* content = nullptr;
    QVBoxLayout* contentColumn = nullptr;
    QWidget* placeholderPage = nullptr;
    QLabel* placeholder = nullptr;
    // QPointer turns null by itself when the widget is destroyed, so the tests for null in
    // redraw() and followStream() hold even if Qt deletes a block through its parent.
    QPointer<QWidget> recordingBlock;
    QPointer<QWidget> sceneBlock;
    QPointer<QWidget> sceneSubsection;
    QPointer<QWidget> streamSubsection;
    platform::CancellableSet subscriptions;

    void redraw();
    void makeRecordingBlock();
    void makeSceneBlock();
    void followStream();
};

void Properties::Impl::makeRecordingBlock() {
    recordingBlock = block(Properties::tr("Recording Settings"), content);
    recordingBlock->setObjectName(QStringLiteral("recordingBlock"));
    auto* column = static_cast<QVBoxLayout*>(recordingBlock->layout());
    column->addWidget(new RecordSettingsProperties(audioSlice, recordingBlock));
    column->addWidget(new VideoRenderProperties(videoSlice, GeneralUIState::shared(), recordingBlock));
    // Always above the scene block.
    contentColumn->insertWidget(0, recordingBlock);
}

void Properties::Impl::makeSceneBlock() {
    sceneBlock = block(Properties::tr("Scene Properties"), content);
    sceneBlock->setObjectName(QStringLiteral("sceneBlock"));
    sceneSubsection = propertySubsection(Properties::tr("Scene"), new SceneSection(scene), sceneBlock);
    sceneBlock->layout()->addWidget(sceneSubsection);
    // A recording block takes index 0 even while hidden, so this one goes to 1, still ahead of the
    // trailing stretch. Made in the other order, the scene block starts at 0 and is pushed to 1
    // when the recording block is inserted.
    contentColumn->insertWidget(recordingBlock ? 1 : 0, sceneBlock);
}

void Properties::Impl::followStream() {
    if (!sceneBlock)
        return;
    const StreamRef shown = stream->state();
    if (!isInput(shown)) {
        if (streamSubsection) {
            // deleteLater() acts only once control is back in the event loop, so the section is
            // hidden now. Clearing the pointer lets the next input get a fresh section even if the
            // old one still awaits deletion.
            streamSubsection->hide();
            streamSubsection->deleteLater();
            streamSubsection = nullptr;
        }
        return;
    }
    // The section is given the slices, not the input shown, so going straight from one input to
    // another keeps the same widget and only changes its title.
    if (!streamSubsection) {
        streamSubsection = propertySubsection(streamTitle(shown), new StreamSection(scene, stream), sceneBlock);
        streamSubsection->setObjectName(QStringLiteral("streamSubsection"));
        sceneBlock->layout()->addWidget(streamSubsection);
        return;
    }
    // Follows the input's name while it is edited.
    if (auto* title = streamSubsection->findChild<QLabel*>(QStringLiteral("sectionHeader")))
        title->setText(streamTitle(shown));
}

void Properties::Impl::redraw() {
    const UIState ui = uiState->state();
    const bool sceneSelected = scenes->state().selectedScene().has_value();
    const bool showRecording = ui.recordPropertiesShowing;
    const bool showScene = sceneSelected && ui.propertiesShowing;
    // Tests sceneSelected rather than showScene: with a scene selected but both kinds of
    // properties switched off, the pane is blank and does not claim that nothing is selected.
    const bool anything = showRecording || sceneSelected;

    if (showRecording && !recordingBlock)
        makeRecordingBlock();
    if (recordingBlock)
        recordingBlock->setVisible(showRecording);
    if (showScene && !sceneBlock)
        makeSceneBlock();
    if (sceneBlock)
        sceneBlock->setVisible(showScene);
    // Has to come after makeSceneBlock(), since followStream() does nothing without a scene block;
    // a scene block made in this pass would otherwise lack its stream subsection until the next
    // change.
    followStream();

    content->setVisible(anything);
    placeholderPage->setVisible(!anything);
}

Properties::Properties(std::shared_ptr<SceneListSlice> scenes, std::shared_ptr<SceneSlice> scene,
                       std::shared_ptr<StreamSlice> stream, std::shared_ptr<UISlice> uiState,
                       std::shared_ptr<RecordingSlice> audioSlice, std::shared_ptr<VideoSettingsSlice> videoSlice,
                       QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>()) {
    MBW_ASSERT_MAIN_QUEUE();
    setObjectName(QStringLiteral("properties"));
    impl_->scenes = std::move(scenes);
    impl_->scene = std::move(scene);
    impl_->stream = std::move(stream);
    impl_->uiState = std::move(uiState);
    impl_->audioSlice = std::move(audioSlice);
    impl_->videoSlice = std::move(videoSlice);

    // The small control size, for everything inside the pane.
    setFont(fontFor(TextStyle::subheadline));
    // Only has an effect on macOS, where the native style then draws the small variant of its
    // controls.
    setAttribute(Qt::WA_MacSmallSize);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    impl_->content = new QWidget(this);
    impl_->contentColumn = new QVBoxLayout(impl_->content);
    impl_->contentColumn->setContentsMargins(0, 0, 0, 0);
    impl_->contentColumn->setSpacing(0);
    // Keeps the blocks at the top of the pane.
    impl_->contentColumn->addStretch(1);
    column->addWidget(impl_->content, 1);

    impl_->placeholderPage = new QWidget(this);
    auto* centred = new QVBoxLayout(impl_->placeholderPage);
    impl_->placeholder = new QLabel(tr("Nothing selected"), impl_->placeholderPage);
    impl_->placeholder->setObjectName(QStringLiteral("placeholder"));
    impl_->placeholder->setAlignment(Qt::AlignCenter);
    impl_->placeholder->setWordWrap(true);
    QFont title; // the title size: larger than the application's text
    // Scales with the application's font: 13 points become 22, and 10 become about 16.9.
    title.setPointSizeF(title.pointSizeF() * 22.0 / 13.0);
    impl_->placeholder->setFont(title);
    QPalette disabled = impl_->placeholder->palette();
    // Sets the disabled text colour for every colour group, so the label looks dimmed although it
    // stays enabled.
    disabled.setColor(QPalette::WindowText, palette().color(QPalette::Disabled, QPalette::WindowText));
    impl_->placeholder->setPalette(disabled);
    centred->addStretch(1);
    centred->addWidget(impl_->placeholder);
    centred->addStretch(1);
    column->addWidget(impl_->placeholderPage, 1);

    // The raw pointer stays valid because Impl has a fixed address on the heap and the destructor
    // ends the subscriptions before it goes. Subscribing comes last because redraw() uses content
    // and placeholderPage, which would still be null if a publisher delivered a value at once any
    // earlier.
    Impl* impl = impl_.get();
    const auto redraw = [impl](const auto&) { impl->redraw(); };
    impl_->scenes->statePublisher().sink(redraw).store(impl_->subscriptions);
    impl_->uiState->statePublisher().sink(redraw).store(impl_->subscriptions);
    impl_->stream->statePublisher().sink(redraw).store(impl_->subscriptions);
}

// Stops the callbacks while Impl is still whole. The child widgets outlive it briefly, as they are
// deleted in QWidget's destructor, after impl_ is gone.
Properties::~Properties() { impl_->subscriptions.clear(); }

QWidget* Properties::recordingBlock() const { return impl_->recordingBlock; }
QWidget* Properties::sceneBlock() const { return impl_->sceneBlock; }
QWidget* Properties::sceneSubsection() const { return impl_->sceneSubsection; }
QWidget* Properties::streamSubsection() const { return impl_->streamSubsection; }
QLabel* Properties::placeholder() const { return impl_->placeholder; }

void installProperties() {
    WorkspaceSlots::shared().properties =
        [](std::shared_ptr<SceneListSlice> scenes, std::shared_ptr<SceneSlice> scene,
           std::shared_ptr<StreamSlice> stream, std::shared_ptr<UISlice> uiState,
           std::shared_ptr<RecordingSlice> audioSlice, std::shared_ptr<VideoSettingsSlice> videoSlice,
           QWidget* parent) -> QWidget* {
        // The new pane belongs to the parent passed in; without one, whoever called the slot has
        // to delete it.
        return new Properties(std::move(scenes), std::move(scene), std::move(stream), std::move(uiState),
                              std::move(audioSlice), std::move(videoSlice), parent);
    };
}

} // namespace mbw

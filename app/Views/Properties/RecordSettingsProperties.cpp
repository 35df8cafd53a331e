#include "app/Views/Properties/RecordSettingsProperties.h"

#include "app/Delegate/AppDelegate.h"
#include "app/Model/Store/GeneralUIState.h"
#include "app/Model/Store/StoreBindings.h"
#include "app/Views/Helpers/WrappedMenuButton.h"
#include "app/Views/Properties/PropertyRows.h"
#include "app/Views/Properties/VideoRenderProperties.h"

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Audio/AudioDevice/AudioNotifications.h"
#include "MBWStash/Audio/AudioDevice/DefaultSystemOutputAudioDevice.h"
#include "MBWVideo2/Audio/AudioLevelView.h"
#include "MBWVideo2/Extensions/AVCaptureDeviceExtensions.h"

#include "Platform/Capture/AudioServerWatch.h"
#include "Platform/Capture/CaptureDeviceRegistry.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Reactive/CancellableSet.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace mbw {

namespace {

const QString kNone = QStringLiteral("None");
// The microphone menu's title while no audio server runs, whatever is chosen: there is nothing to record from.
const QString kNotAvailable = QStringLiteral("not available");
constexpr float kMeterWidth = 60;

QString titleOr(const std::optional<QString>& name, const QString& fallback) {
    return name && !name->isEmpty() ? *name : fallback;
}

// A row's control area: its own widget, so that a lock disables what it holds and nothing else.
QWidget* controlArea(QBoxLayout* layout) {
    auto* area = new QWidget;
    area->setLayout(layout);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignVCenter);
    return area;
}

AudioLevelView* levelMeter(platform::Publisher<AudioLevel> level, const QString& name) {
    auto* meter = new AudioLevelView(std::move(level), std::nullopt, false, kMeterWidth);
    meter->setObjectName(name);
    meter->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return meter;
}

// "Default Output" first, when there is one, then every output device but the capture devices of application audio:
// those only carry other programs' sound to the recording.
std::vector<std::shared_ptr<stash::AudioDevice>> previewDevices() {
    std::vector<std::shared_ptr<stash::AudioDevice>> devices;
    if (auto proxy = stash::AudioDevice::proxiedDefaultSystemOutput())
        devices.push_back(std::move(proxy));
    for (auto& device : stash::AudioDevice::outputDevices())
        if (device && !device->isApplicationAudioCaptureDevice())
            devices.push_back(std::move(device));
    return devices;
}

} // namespace

struct RecordSettingsProperties::Impl {
    explicit Impl(std::shared_ptr<RecordingSlice> slice)
        : recordingState(std::move(slice)),
          recordAppAudio(mbw::slice(recordingState, std::nullopt,
                                    KeyPath<AudioRecordingState, bool>(
                                        QStringLiteral("recordAppAudio"),
                                        [](const AudioRecordingState& state) { return state.recordAppAudio(); }),
                                    [](const bool& record) {
                                        return std::optional<AudioRecordingActions>(RecordAppAudio{record});
                                    })) {}

    std::shared_ptr<RecordingSlice> recordingState;
    std::shared_ptr<GeneralUIState> uiState = GeneralUIState::shared();
    std::optional<QString> selectedMicName;
    // The microphone the state resolved, and whether its device has left since (unplugged, its source unloaded,
    // the audio server gone): the menu then shows "None" until it is back, the choice itself kept.
    AVCaptureDevicePtr selectedMic;
    bool selectedMicAway = false;
    // The registry says no audio server runs (a registry that does not follow one never says so).
    bool serverMissing = false;
    std::optional<QString> selectedPreviewDeviceName;
    bool isInstalled = false;
    Binding<bool> recordAppAudio;

    QWidget* micArea = nullptr;
    QHBoxLayout* micRow = nullptr;
    QToolButton* micMenu = nullptr;
    // Under the menu while no audio server runs.
    QLabel* serverNote = nullptr;
    AudioLevelView* micMeter = nullptr;
    QWidget* appAudioArea = nullptr;
    QHBoxLayout* appAudioRow = nullptr;
    QCheckBox* appAudioToggle = nullptr;
    QPushButton* installButton = nullptr;
    QLabel* appAudioUnavailable = nullptr;
    AudioLevelView* appAudioMeter = nullptr;
    QToolButton* previewMenu = nullptr;
    // The level object the meters show.
    std::shared_ptr<AudioRecordingUIState> metered;

    platform::AnyCancellable pub;
    platform::CancellableSet subscriptions; // last: ends first

    void build(QWidget* panel) {
        micRow = new QHBoxLayout;
        micMenu = pullDownMenuButton([this](QMenu* menu) { microphoneItems(menu); });
        micMenu->setObjectName(QStringLiteral("microphoneMenu"));
        micRow->addWidget(micMenu);
        // On one line at its own width: wrapped, it would be squeezed to the width of the menu and meter above it
        // and broken in two in a font only a little larger, in any pane.
        serverNote = new QLabel(QStringLiteral("No audio server is running."));
        serverNote->setObjectName(QStringLiteral("audioServerNote"));
        serverNote->setTextFormat(Qt::PlainText);
        serverNote->setForegroundRole(QPalette::PlaceholderText);
        serverNote->setHidden(true);
        auto* micColumn = new QVBoxLayout;
        micColumn->setSpacing(2);
        // At the leading edge when the line under it is the wider.
        micRow->setAlignment(Qt::AlignLeft);
        micColumn->addLayout(micRow);
        micColumn->addWidget(serverNote);
        micArea = controlArea(micColumn);
        auto* micDevice = new CustomProperty(QStringLiteral("Mic Device:"), micArea);

        appAudioRow = new QHBoxLayout;
        appAudioToggle = new QCheckBox(QStringLiteral("Enabled"));
        appAudioToggle->setObjectName(QStringLiteral("appAudioToggle"));
        QObject::connect(appAudioToggle, &QCheckBox::clicked, appAudioToggle, [this](bool checked) {
            recordAppAudio.set(checked);
            // Shows the state's value again when the write changed nothing.
            const QSignalBlocker quiet(appAudioToggle);
            appAudioToggle->setChecked(recordAppAudio.get());
        });
        installButton = new QPushButton(QStringLiteral("Install Audio Driver"));
        installButton->setObjectName(QStringLiteral("installAudioDriverButton"));
        QObject::connect(installButton, &QPushButton::clicked, installButton, [] {
            if (AppDelegate* delegate = AppDelegate::current())
                delegate->installAppAudio();
        });
        // In place of both while no audio server runs: the driver is a device of the server, so there is nothing
        // to install it into, and nothing to record from.
        appAudioUnavailable = new QLabel(kNotAvailable);
        appAudioUnavailable->setObjectName(QStringLiteral("appAudioUnavailable"));
        appAudioUnavailable->setTextFormat(Qt::PlainText);
        appAudioUnavailable->setForegroundRole(QPalette::PlaceholderText);
        appAudioUnavailable->setHidden(true);
        appAudioRow->addWidget(appAudioToggle);
        appAudioRow->addWidget(installButton);
        appAudioRow->addWidget(appAudioUnavailable);
        appAudioRow->addStretch(1);
        appAudioArea = controlArea(appAudioRow);
        auto* appAudio = new CustomProperty(QStringLiteral("App Audio:"), appAudioArea);

        auto* previewRow = new QHBoxLayout;
        previewMenu = pullDownMenuButton([this](QMenu* menu) { previewDeviceItems(menu); });
        previewMenu->setObjectName(QStringLiteral("previewDeviceMenu"));
        previewRow->addWidget(previewMenu);
        auto* previewDevice = new CustomProperty(QStringLiteral("Preview Device:"), controlArea(previewRow));

        layOutSettingsPanel(panel, QStringLiteral("Audio"), {micDevice, appAudio, previewDevice});
        showInstalled();
        showNames();
    }

    // ---- Menus: read afresh each time one opens.

    void microphoneItems(QMenu* menu) {
        addMenuItem(menu, kNone, [this] { noneMicrophoneItem(); });
        microphoneMenuItems(menu);
    }

    void noneMicrophoneItem() {
        recordingState->dispatch(SelectMicrophone{std::nullopt}, bindings_detail::sourceNamed("noneMicrophoneItem"));
    }

    void microphoneMenuItems(QMenu* menu) {
        for (const AVCaptureDevicePtr& device : AVCaptureDeviceExtensions::discoverAudioDevices()) {
            const QString id = device->uniqueID();
            addMenuItem(menu, device->localizedName(), [this, id] {
                recordingState->dispatch(SelectMicrophone{id}, bindings_detail::sourceNamed("microphoneMenuItems"));
            });
        }
    }

    void previewDeviceItems(QMenu* menu) {
        for (const auto& device : previewDevices()) {
            const QString name = device->deviceName();
            const QString uid = device->deviceUID();
            addMenuItem(menu, name.isEmpty() ? QStringLiteral("Unknown") : name, [this, uid] {
                recordingState->dispatch(SelectPreviewDevice{uid.isEmpty() ? std::nullopt : std::optional(uid)},
                                         bindings_detail::sourceNamed("previewDeviceItems"));
            });
        }
    }

    // ---- What the published states change.

    void stateChanged(const AudioRecordingState& state) {
        // The titles follow the devices the state resolved, not the stored identifiers.
        if (state.selectedMicrophone() != selectedMic) {
            selectedMic = state.selectedMicrophone();
            // The panel is made when first shown: its device may have left before then.
            selectedMicAway = selectedMic && !AVCaptureDeviceExtensions::deviceWithUniqueID(selectedMic->uniqueID());
        }
        showMicName();
        const auto& preview = state.selectedPreviewDevice();
        selectedPreviewDeviceName = preview && !preview->deviceName().isEmpty() ? preview->deviceName() : kNone;
        showNames();
        const QSignalBlocker quiet(appAudioToggle);
        appAudioToggle->setChecked(state.recordAppAudio());
        if (state.uiState() != metered)
            meter(state.uiState());
    }

    void showMicName() {
        if (serverMissing)
            selectedMicName = kNotAvailable;
        else
            selectedMicName = selectedMic && !selectedMicAway ? selectedMic->localizedName() : kNone;
    }

    // The audio server came or went: the title and the note say so; the choice itself is kept.
    void audioServerChanged(platform::AudioServerStatus status) {
        MBW_ASSERT_MAIN_QUEUE();
        serverMissing = status == platform::AudioServerStatus::missing;
        serverNote->setHidden(!serverMissing);
        showMicName();
        showNames();
        showInstalled();
    }

    // A capture device arrived or left: the selected microphone's title follows its device.
    void captureDeviceChanged(const platform::CaptureDeviceEvent& change) {
        MBW_ASSERT_MAIN_QUEUE();
        if (!selectedMic || !change.device || change.device->uniqueID() != selectedMic->uniqueID())
            return;
        selectedMicAway = change.kind == platform::CaptureDeviceEvent::Kind::Disconnected;
        showMicName();
        showNames();
    }

    void showNames() {
        micMenu->setText(shownMenuTitle(titleOr(selectedMicName, kNone)));
        previewMenu->setText(shownMenuTitle(titleOr(selectedPreviewDeviceName, kNone)));
    }

    // New meters over the levels of `levels`, in place of the old ones.
    void meter(const std::shared_ptr<AudioRecordingUIState>& levels) {
        metered = levels;
        delete micMeter;
        delete appAudioMeter;
        micMeter = levelMeter(levels->micVolumePublisher(), QStringLiteral("microphoneLevel"));
        micRow->addWidget(micMeter);
        appAudioMeter = levelMeter(levels->appAudioVolumePublisher(), QStringLiteral("appAudioLevel"));
        appAudioRow->addWidget(appAudioMeter);
    }

    // The microphone and app-audio rows are locked while a recording runs: the preview can still be changed.
    void lock(bool recording) {
        micArea->setEnabled(!recording);
        appAudioArea->setEnabled(!recording);
    }

    void checkInstalled() {
        MBW_ASSERT_MAIN_QUEUE();
        // The model keeps the object of a device that went away (it may come back): a removed driver leaves a
        // dead one.
        const auto device = stash::AudioDevice::mbwAudioCaptureHALDevice();
        isInstalled = device && device->isAlive();
        showInstalled();
    }

    void showInstalled() {
        // A driver found counts whatever the server watch says: the device is the server's.
        const bool toggle = isInstalled;
        const bool install = !isInstalled && !serverMissing;
        const bool unavailable = !isInstalled && serverMissing;
        if (appAudioToggle->isHidden() == !toggle && installButton->isHidden() == !install &&
            appAudioUnavailable->isHidden() == !unavailable)
            return;
        appAudioToggle->setHidden(!toggle);
        installButton->setHidden(!install);
        appAudioUnavailable->setHidden(!unavailable);
        // Qt passes a row's new width up only part of the way when one control takes another's place: the panel
        // would stay as wide as both.
        for (QWidget* widget = appAudioArea; widget; widget = widget->parentWidget()) {
            widget->updateGeometry();
            if (widget->isWindow())
                break;
        }
    }
};

RecordSettingsProperties::RecordSettingsProperties(std::shared_ptr<RecordingSlice> recordingState, QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>(std::move(recordingState))) {
    impl_->build(this);

    Impl* impl = impl_.get();
    // Before the first layout: a row swapped while the panel is being shown leaves the panel as wide as both.
    impl->checkInstalled();
    impl->recordingState->statePublisher()
        .sink([impl](const AudioRecordingState& state) { impl->stateChanged(state); })
        .store(impl->subscriptions);
    impl->uiState->isRecording.publisher().sink([impl](bool recording) { impl->lock(recording); }).store(impl->subscriptions);
    const auto registry = platform::CaptureDeviceRegistry::current();
    registry->events()
        .receiveOn(platform::DispatchQueue::main())
        .sink([impl](const platform::CaptureDeviceEvent& change) { impl->captureDeviceChanged(change); })
        .store(impl->subscriptions);
    // At once, then on the main thread: the panel says from the first whether a server runs.
    if (auto* watch = dynamic_cast<platform::AudioServerWatch*>(registry.get())) {
        watch->audioServerStatus()
            .sink([impl](platform::AudioServerStatus status) { impl->audioServerChanged(status); })
            .store(impl->subscriptions);
    }
    // The device list changes on the audio model's listener queue: the check runs on the main queue, where the
    // view lives.
    impl->pub = platform::NotificationCenter::defaultCenter().addObserver(
        stash::kAudioDevicesChanged, nullptr, platform::DispatchQueue::main(),
        [impl](const platform::Notification&) { impl->checkInstalled(); });
}

RecordSettingsProperties::~RecordSettingsProperties() {
    impl_->pub.cancel();
    impl_->subscriptions.clear();
}

void RecordSettingsProperties::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    impl_->checkInstalled();
}

} // namespace mbw

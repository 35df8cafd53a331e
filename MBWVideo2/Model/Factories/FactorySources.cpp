/*
 * Connects the add-input entries to the real system: capture devices, attached screens and a file
 * dialog. The camera and screen sources work in pairs of calls: changes() says only that something
 * happened, and the receiver then asks cameras() or screens() for the new list. The file panel is
 * configured before it runs, and anything but one chosen file becomes an empty result.
 */
#include "MBWVideo2/Model/Factories/FactorySources.h"

#include "Platform/Capture/CaptureDeviceRegistry.h"
#include "Platform/WindowServer/ScreenList.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QSet>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QObject>
#include <QScreen>

#include <algorithm>

namespace mbw {

// ---- RegistryCameraSource

RegistryCameraSource::RegistryCameraSource() : registry_(platform::CaptureDeviceRegistry::current()) {
    // Monitoring starts with construction, so making a source already has an effect on the
    // registry, before anyone subscribes to changes().
    registry_->startMonitoring();
}

// Takes the phones once, then marks each available device by whether its ID is among them. With
// devices A and B and a phone list holding B, the result is A as externalCamera and B as
// iOSCamera, in discovery order.
std::vector<OfferedCamera> RegistryCameraSource::cameras() const {
    const auto phones = AVCaptureDeviceExtensions::discoverConnectediOSDevices();
    const auto isPhone = [&](const AVCaptureDevicePtr& device) {
        // Compared by ID, not by pointer, so the two lists need not share device objects.
        return std::any_of(phones.begin(), phones.end(),
                           [&](const AVCaptureDevicePtr& phone) { return phone->uniqueID() == device->uniqueID(); });
    };
    std::vector<OfferedCamera> offered;
    for (AVCaptureDevicePtr& device : AVCaptureDeviceExtensions::availableVideoDevices()) {
        // The built-in camera is offered as an external one: its kind shows in its placement, not its flags.
        const StreamFactoryFlags flags = isPhone(device) ? StreamFactoryFlags::iOSCamera
                                                         : StreamFactoryFlags::externalCamera;
        // The device is moved from here, so its flags have to be worked out first.
        offered.push_back({std::move(device), flags});
    }
    return offered;
}

platform::Publisher<platform::Unit> RegistryCameraSource::changes() const {
    return registry_->events().map([](const platform::CaptureDeviceEvent&) { return platform::Unit{}; });
}

// ---- SystemScreenSource

SystemScreenSource::SystemScreenSource()
    : context_(std::make_unique<QObject>()),
      changes_(std::make_shared<platform::PassthroughSubject<platform::Unit>>()) {
    // The cast gives null both when no application exists yet and when it has no GUI. An
    // application made later is not picked up, so it must exist before this source.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    // Holds the subject itself rather than this object, so the handler does not depend on the
    // source's address.
    const auto changed = [subject = changes_] { subject->send(platform::Unit{}); };
    // The context object ties the connections to this source: destroying it disconnects all three
    // handlers.
    QObject::connect(app, &QGuiApplication::screenAdded, context_.get(), changed);
    QObject::connect(app, &QGuiApplication::screenRemoved, context_.get(), changed);
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, context_.get(), changed);
}

// Defined here because deleting the QObject needs its full type, which the header only declares.
SystemScreenSource::~SystemScreenSource() = default;

std::vector<platform::Screen> SystemScreenSource::screens() const {
    return platform::ScreenList::current()->screens();
}

platform::Publisher<platform::Unit> SystemScreenSource::changes() const {
    return *changes_;
}

// ---- FileDialogOpenPanel

QString FileDialogOpenPanel::nameFilter(const QStringList& allowedTypes) {
    const QMimeDatabase database;
    // A name that sound files share with movies ("*.ogg", "*.mp2") is left out: most such files are sound alone,
    // which makes no input.
    QSet<QString> soundPatterns;
    for (const QMimeType& type : database.allMimeTypes()) {
        if (type.name().startsWith(QLatin1String("audio/")))
            for (const QString& pattern : type.globPatterns())
                soundPatterns.insert(pattern);
    }
    // A list rather than a set, to keep the order of the allowed types; duplicates are caught by
    // the search below.
    QStringList patterns;
    for (const QString& type : allowedTypes) {
        // A type name the database does not know has no patterns and adds nothing. If the types
        // give *.a and *.b and a sound type also claims *.b, only *.a remains.
        for (const QString& pattern : database.mimeTypeForName(type).globPatterns()) {
            if (!patterns.contains(pattern) && !soundPatterns.contains(pattern))
                patterns.append(pattern);
        }
    }
    return QStringLiteral("Pictures, movies and PDF documents (%1)").arg(patterns.join(QLatin1Char(' ')));
}

void FileDialogOpenPanel::configure(QFileDialog& dialog, const QStringList& allowedTypes) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // One file: a scene gets one input per pick.
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Read-only: no new folders from the panel.
    dialog.setOption(QFileDialog::ReadOnly, true);
    dialog.setNameFilter(nameFilter(allowedTypes));
}

std::optional<QUrl> FileDialogOpenPanel::chooseFile(const QStringList& allowedTypes) {
    QFileDialog dialog;
    configure(dialog, allowedTypes);
    return runForOneFile(dialog);
}

std::optional<QUrl> FileDialogOpenPanel::runForOneFile(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Checked even after acceptance: callers get either one non-empty URL or nothing.
    const QList<QUrl> chosen = dialog.selectedUrls();
    if (chosen.size() != 1 || chosen.front().isEmpty())
        return std::nullopt;
    return chosen.front();
}

// ---- FactorySources

FactorySources FactorySources::system() {
    // Each call builds a fresh set of sources.
    return FactorySources{std::make_shared<RegistryCameraSource>(), std::make_shared<SystemScreenSource>(),
                          std::make_shared<FileDialogOpenPanel>()};
}

} // namespace mbw

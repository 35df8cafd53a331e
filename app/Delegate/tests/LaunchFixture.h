/*
 * Gives each launch test a fresh delegate with fakes in place of the machine's services. SetUp
 * puts the fakes into their process-wide slots, and a test then adjusts them and the saved
 * document before calling launch(), which makes the delegate, starts it and settles the queue.
 * TearDown undoes this in an order that matters: pending work runs first, then windows, delegate
 * and store go, and the fakes leave last.
 */
#pragma once
// The application delegate in a home of its own (TemporaryHome.h), a scripted
// alert presenter, permissions and capture devices a test sets, the main queue on a virtual clock. The delegate
// is the application's delegate for the test's length; everything it made is dropped at the end.

#include "app/Delegate/AppDelegate.h"
#include "app/Model/Store/OveltaVidmixStore.h"
#include "app/Model/Store/WorldDocument.h"
#include "app/Views/Workspace/PresentationWindowController.h"
#include "app/Views/Workspace/WorkspaceController.h"
#include "app/Views/Workspace/WorkspaceSlots.h"

#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"

#include "Platform/Capture/CaptureDeviceRegistry.h"
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Permissions/FakePermissionAuthority.h"

#include "app/Delegate/tests/TemporaryHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace launch_tests {

using namespace mbw;

class LaunchFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        AlertPresenter::setCurrent(alerts);
        // With camera and microphone granted, a start is not held by the permission window on
        // their account; a test that wants a refusal overrides this before launch().
        permissions->setCaptureStatus(platform::CaptureMediaType::video, platform::CaptureAuthorization::authorized);
        permissions->setCaptureStatus(platform::CaptureMediaType::audio, platform::CaptureAuthorization::authorized);
        platform::PermissionAuthority::setCurrent(permissions);
        platform::CaptureDeviceRegistry::setCurrent(devices);
    }

    void TearDown() override {
        // Work still queued runs while the delegate and the fakes it may use are in place.
        clock.settle();
        if (PresentationWindowController::shared())
            PresentationWindowController::hidePresentation();
        WorkspaceController::setShared(nullptr);
        WorkspaceSlots::programOutput() = nullptr;
        // Null when a test made no delegate, or when SetUp failed, since TearDown runs even then.
        if (delegate)
            delegate->undoManager->removeAllActions();
        // The slot holds a plain pointer, so it is emptied before the delegate is destroyed.
        setSharedApplicationDelegate(nullptr);
        delegate.reset();
        OveltaVidmixStore::setShared(nullptr);
        const auto flags = GeneralUIState::shared();
        flags->isPresenting.set(false);
        // Runs what the steps above queued, before the fakes are taken away.
        clock.settle();
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        platform::PermissionAuthority::setCurrent(nullptr);
        AlertPresenter::setCurrent(nullptr);
    }

    // The delegate, made and installed; its renderer runs only when asked.
    AppDelegate& makeDelegate(bool withRenderer = false) {
        delegate = std::make_unique<AppDelegate>();
        // Captured by value, because the delegate keeps the function after this call has returned.
        delegate->canRunRenderer = [withRenderer] { return withRenderer; };
        setSharedApplicationDelegate(delegate.get());
        return *delegate;
    }

    // Launching finishes and queued work settles.
    AppDelegate& launch(bool withRenderer = false) {
        makeDelegate(withRenderer);
        delegate->applicationDidFinishLaunching();
        clock.settle();
        return *delegate;
    }

    static QString documentPath() { return WorldDocument::path(); }
    static bool documentExists() { return QFileInfo::exists(documentPath()); }
    // Empty both when the file cannot be opened and when its bytes do not parse, so a test cannot
    // tell the two apart from this alone.
    static std::optional<WorldState> savedState() {
        QFile file(documentPath());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const auto read = WorldDocument::read(file.readAll());
        if (!read.parsed)
            return std::nullopt;
        return read.state;
    }
    static void writeDocument(const QByteArray& bytes) {
        QDir().mkpath(WorldDocument::folder());
        QFile file(documentPath());
        // A failure here leaves only this helper; the calling test is marked failed but runs on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Declared first, so destroyed last, after the clock, the fakes and the delegate.
    shell_tests::TemporaryHome home;
    platform::VirtualClock clock;
    const std::shared_ptr<ScriptedAlertPresenter> alerts = std::make_shared<ScriptedAlertPresenter>();
    const std::shared_ptr<platform::FakePermissionAuthority> permissions =
        std::make_shared<platform::FakePermissionAuthority>();
    const std::shared_ptr<platform::FakeCaptureDeviceRegistry> devices =
        std::make_shared<platform::FakeCaptureDeviceRegistry>();
    std::unique_ptr<AppDelegate> delegate;

};

} // namespace launch_tests

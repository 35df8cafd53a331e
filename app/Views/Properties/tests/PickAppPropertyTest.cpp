// The application rows: "Choose" opens the application picker (scripted here) and a picked file, application and
// window become three "Change App" steps of the input the picker was opened for; "With:" shows the application's
// icon and opens the document with it (through the recording launcher: nothing is started).

#include "app/Views/Properties/tests/StreamSectionFixture.h"

#include "Platform/Workspace/FakeLauncher.h"
#include "Platform/Workspace/Workspace.h"

#include <QAbstractButton>
#include <QTest>

namespace stream_section_tests {
namespace {

// How long a launch or a reply on another thread may take: far above the usual, which a loaded machine may
// stretch to seconds. A wait ends as soon as it is met.
constexpr int kWorkerWait = 30000;

class PickApp : public StreamSectionFixture {
protected:
    void SetUp() override {
        StreamSectionFixture::SetUp();
        other = writeDocument(QStringLiteral("notes.txt"));
        // The picker answers only when the test says so.
        InputPickers::shared().showAppPicker = [this](const InputPickers::AppPickerStart& start,
                                                      InputPickers::AppHandler handler) {
            ++pickersOpened;
            started = start;
            pending = std::move(handler);
        };
    }

    void choose(QWidget& section) { row<FilenameProperty>(section, QStringLiteral("File:"))->chooseButton()->click(); }

    // The file, application and descriptor of the stored input.
    struct Pick {
        std::optional<QUrl> file;
        QString application;
        WindowDescriptor window;
        bool operator==(const Pick&) const = default;
    };
    Pick storedPick(const StreamRef& input) const {
        const auto now = stored<AppStream>(input);
        return {now->appDescription().fileToOpen()->url(), now->appDescription().bundleIDOfAppToUse(),
                now->windowDescriptor()};
    }

    const WindowDescriptor picked = WindowDescriptor(QStringLiteral("Editor"), QStringLiteral("notes"),
                                                     WindowMatchMode::byAppNameExactAndWindowTitlePartial);
    QString other;
    int pickersOpened = 0;
    InputPickers::AppPickerStart started;
    InputPickers::AppHandler pending;
};

TEST_F(PickApp, SelectSendsFileApplicationAndWindowAsThreeChangeAppSteps) {
    StreamSection& section = sectionFor(app);
    const Pick before = storedPick(app);
    choose(section);
    ASSERT_EQ(pickersOpened, 1);
    EXPECT_EQ(started.resolveURLOnStart, before.file) << "the picker starts from the input's file";
    EXPECT_EQ(started.resolveAppBundleOnStart, kViewerID) << "and its application";

    pending(true, description(other, kEditorID), picked);

    const Pick after{QUrl::fromLocalFile(other), kEditorID, picked};
    EXPECT_EQ(storedPick(app), after);
    ASSERT_EQ(undoSteps(), 3u);
    // Undone one by one, last first: the window, then the application, then the file.
    const Pick steps[] = {
        {after.file, after.application, before.window},
        {after.file, before.application, before.window},
        before,
    };
    for (const Pick& expected : steps) {
        EXPECT_EQ(store->undoManager()->undoActionName(), QStringLiteral("Change App"));
        store->undoManager()->undo();
        EXPECT_EQ(storedPick(app), expected);
    }
    // The rows show the stored pair again.
    EXPECT_EQ(row<FilenameProperty>(section, QStringLiteral("File:"))->fileName()->text(), QStringLiteral("talk.txt"));
}

TEST_F(PickApp, AnAnswerWithoutAFileOrAWindowChangesNothing) {
    const struct {
        const char* answer;
        bool accepted;
        std::optional<ApplicationDescription> app;
        std::optional<WindowDescriptor> window;
    } cases[] = {
        {"cancel", false, std::nullopt, std::nullopt},
        {"no window", true, description(other, kEditorID), std::nullopt},
        {"no description", true, std::nullopt, picked},
        {"a file that no longer resolves", true,
         ApplicationDescription(std::make_shared<BookmarkedURL>(QByteArray("not a bookmark")), kEditorID), picked},
    };
    StreamSection& section = sectionFor(app);
    const Pick before = storedPick(app);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.answer);
        choose(section);
        ASSERT_TRUE(pending);
        std::exchange(pending, nullptr)(each.accepted, each.app, each.window);
        EXPECT_EQ(storedPick(app), before);
        EXPECT_EQ(undoSteps(), 0u);
    }
}

// The pane makes a new section for the input selected meanwhile; the answer still belongs to the first one.
TEST_F(PickApp, TheAnswerChangesTheInputThePickerWasOpenedFor) {
    choose(sectionFor(app));
    select(page);
    sections.clear();
    makeSection();
    const Pick pageBefore = storedPick(page);

    pending(true, description(other, kEditorID), picked);

    EXPECT_EQ(storedPick(app), (Pick{QUrl::fromLocalFile(other), kEditorID, picked}));
    EXPECT_EQ(storedPick(page), pageBefore);
    EXPECT_EQ(undoSteps(), 3u);
}

TEST_F(PickApp, TheFileRowNamesTheDocumentOrThePageOrNothingWhenItNoLongerResolves) {
    EXPECT_EQ(row<FilenameProperty>(sectionFor(app), QStringLiteral("File:"))->fileName()->text(),
              QStringLiteral("talk.txt"));

    // A web-page input opened on a site's home page: its address, not the "/" of its path.
    store->actionHandler()->dispatch(OveltaVidmixStore::worldAction(
        scene, page,
        StreamActions::SetAppDescriptionAppStream{ApplicationDescription(
            std::make_shared<BookmarkedURL>(QUrl(QStringLiteral("https://www.example.org/"))), kEditorID)}));
    EXPECT_EQ(row<FilenameProperty>(sectionFor(page), QStringLiteral("File:"))->fileName()->text(),
              QStringLiteral("https://www.example.org/"));

    store->actionHandler()->dispatch(OveltaVidmixStore::worldAction(
        scene, page,
        StreamActions::SetAppDescriptionAppStream{ApplicationDescription(
            std::make_shared<BookmarkedURL>(QByteArray("not a bookmark")), kViewerID)}));
    EXPECT_EQ(row<FilenameProperty>(sectionFor(page), QStringLiteral("File:"))->fileName()->text(), QString());
}

TEST_F(PickApp, WithShowsTheApplicationsIconOrNoneAndOpenStaysOffered) {
    const struct {
        const char* application;
        QString id;
        bool icon;
    } cases[] = {
        {"installed, with an icon", kViewerID, true},
        {"not installed", QStringLiteral("gone.desktop"), false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.application);
        store->actionHandler()->dispatch(OveltaVidmixStore::worldAction(
            scene, app, StreamActions::SetAppBundleIDForAppStream{each.id}));
        StreamSection& section = sectionFor(app);
        QApplication::processEvents();
        PickAppProperty* with = row<PickAppProperty>(section, QStringLiteral("With:"));
        EXPECT_EQ(with->icon()->isVisibleTo(with), each.icon);
        EXPECT_EQ(!with->icon()->pixmap().isNull(), each.icon);
        if (each.icon) { // beside the row's controls, not at the size of the theme's largest picture
            EXPECT_LE(with->icon()->pixmap().deviceIndependentSize().width(), 32.0);
        }
        EXPECT_TRUE(with->openButton()->isVisibleTo(with));
        EXPECT_EQ(with->openButton()->text(), QStringLiteral("Open"));
    }
}

// The icon follows the application id of the state shown.
TEST_F(PickApp, WithFollowsTheApplicationPicked) {
    store->actionHandler()->dispatch(OveltaVidmixStore::worldAction(
        scene, app, StreamActions::SetAppBundleIDForAppStream{QStringLiteral("gone.desktop")}));
    StreamSection& section = sectionFor(app);
    choose(section);
    pending(true, description(other, kViewerID), picked);
    QApplication::processEvents();
    PickAppProperty* with = row<PickAppProperty>(section, QStringLiteral("With:"));
    EXPECT_FALSE(with->icon()->pixmap().isNull());
    EXPECT_TRUE(with->icon()->isVisibleTo(with));
}

class OpenApp : public PickApp {
protected:
    void SetUp() override {
        PickApp::SetUp();
        platform::ApplicationLauncher::setCurrent(launcher);
    }
    void TearDown() override {
        platform::ApplicationLauncher::setCurrent(nullptr);
        PickApp::TearDown();
    }

    std::shared_ptr<platform::FakeLauncher> launcher = std::make_shared<platform::FakeLauncher>();
};

TEST_F(OpenApp, OpenOpensTheStoredDocumentWithTheStoredApplicationAndChangesNothing) {
    StreamSection& section = sectionFor(app);
    const WorldState before = store->state();

    row<PickAppProperty>(section, QStringLiteral("With:"))->openButton()->click();

    // The launch runs on a worker of the global queue: its request is waited for, a few seconds at most.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !launcher->requests().empty(); }, kWorkerWait))
        << "no launch was asked for";
    const auto requests = launcher->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().desktopEntryPath, platform::Workspace::pathForApplication(kViewerID).value_or(QString()));
    EXPECT_EQ(requests.front().urls, QList<QUrl>{QUrl::fromLocalFile(document)});
    EXPECT_EQ(store->state(), before);
    EXPECT_EQ(undoSteps(), 0u);
}

} // namespace
} // namespace stream_section_tests

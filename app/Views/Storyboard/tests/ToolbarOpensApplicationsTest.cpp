// An application picked with its document is opened in that application when its input is added, and not when the
// scene holds that input already. Desktop entries live in a private XDG tree; the launcher records its requests.

#include "app/Views/Storyboard/tests/ToolbarFixture.h"
#include "app/Views/Storyboard/tests/ToolbarSandbox.h"

#include "app/Views/Storyboard/ToolbarIconButton.h"

#include "MBWShared2/Bookmarks/BookmarkedURL.h"

#include "Platform/WindowCapture/FakeWindowGrabber.h"
#include "Platform/Workspace/FakeLauncher.h"

#include <QFile>
#include <QMessageBox>
#include <QTest>


namespace toolbar_tests {
namespace {

// How long a launch or a reply on another thread may take: far above the usual, which a loaded machine may
// stretch to seconds. A wait ends as soon as it is met.
constexpr int kWorkerWait = 30000;

class ToolbarOpensApplications : public ToolbarFixture {
protected:
    void SetUp() override {
        ToolbarFixture::SetUp();
        platform::ApplicationLauncher::setCurrent(launcher);
        // Whether a document shows already is asked of the window list: this one, not whatever the shared test
        // display holds from other tests.
        platform::WindowGrabber::setCurrent(windows);
    }
    void TearDown() override {
        platform::WindowGrabber::setCurrent(nullptr);
        platform::ApplicationLauncher::setCurrent(nullptr);
        ToolbarFixture::TearDown();
    }

    // The launch runs on a worker of the global queue: its request is waited for, a few seconds at most.
    bool waitForRequests(std::size_t count) const {
        return QTest::qWaitFor([&] { return launcher->requests().size() >= count; }, kWorkerWait);
    }

    void pick(const ApplicationDescription& app) {
        InputPickers::shared().showAppPicker = [app](const InputPickers::AppPickerStart& start,
                                                          InputPickers::AppHandler handler) {
            EXPECT_FALSE(start.resolveURLOnStart) << "a new input starts the picker empty";
            handler(true, app, WindowDescriptor(QStringLiteral("Viewer"), QStringLiteral("doc"),
                                                WindowMatchMode::byAppNamePartialAndWindowTitlePartial));
        };
        for (StoryboardToolbarButton* button : toolbar->buttons())
            if (button->iconName() == QStringLiteral("Icon/Toolbar/Application"))
                button->click();
    }

    QString writeDocument(const QString& name) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName();
    }

    std::shared_ptr<platform::FakeLauncher> launcher = std::make_shared<platform::FakeLauncher>();
    std::shared_ptr<platform::FakeWindowGrabber> windows = std::make_shared<platform::FakeWindowGrabber>();
};

TEST_F(ToolbarOpensApplications, ANewPairOpensTheDocumentAndARefusedOneOpensNothing) {
    const QString first = writeDocument(QStringLiteral("first.txt"));
    const QString second = writeDocument(QStringLiteral("second.txt"));
    const ApplicationDescription firstPair(std::make_shared<BookmarkedURL>(QUrl::fromLocalFile(first)),
                                           kViewerID);
    const ApplicationDescription secondPair(std::make_shared<BookmarkedURL>(QUrl::fromLocalFile(second)),
                                            kViewerID);
    makeToolbar();

    pick(firstPair);
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(launcher->requests().back().urls, QList<QUrl>{QUrl::fromLocalFile(first)});

    // Already in the scene: refused before anything opens.
    pick(firstPair);
    ASSERT_NE(toolbar->errorAlert(), nullptr);
    EXPECT_TRUE(toolbar->errorAlert()->isVisible());
    toolbar->errorAlert()->close();

    pick(secondPair);
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(launcher->requests().size(), 2u);
    EXPECT_EQ(launcher->requests().back().urls, QList<QUrl>{QUrl::fromLocalFile(second)});
}

} // namespace
} // namespace toolbar_tests

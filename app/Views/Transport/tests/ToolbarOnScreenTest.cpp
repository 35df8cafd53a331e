// The workspace toolbar in a real window on the X server: every item fits, the elapsed time is not cut, and the
// toggles' tints reach the screen, in a light and a dark appearance. With MBW_SCREENSHOT_DIR set, each window is
// saved there ("workspace-toolbar-light.png", "workspace-toolbar-dark.png") for a person to look at.

#include "app/Model/Store/tests/AppStoreFixture.h"

#include "app/Delegate/AppDelegate.h"
#include "app/Model/Store/Slices.h"
#include "app/Views/Transport/RecordButton.h"
#include "app/Views/Transport/RecordingNotice.h"
#include "app/Views/Transport/WorkspaceToolbar.h"
#include "app/Views/Helpers/tests/AppearanceFixture.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace transport_tests {
namespace {

// How long the X server and its window manager may take to show a window: far above the usual, which a loaded
// machine may stretch to seconds.
constexpr int kWindowWait = 30000;

using namespace mbw;
namespace Id = ToolbarItemIdentifier;

// Whether any pixel of the rectangle is within a few steps of `colour`.
bool shows(const QImage& image, const QRect& where, const QColor& colour) {
    for (int y = where.top(); y <= where.bottom(); ++y) {
        for (int x = where.left(); x <= where.right(); ++x) {
            const QColor seen = image.pixelColor(x, y);
            if (std::abs(seen.red() - colour.red()) < 6 && std::abs(seen.green() - colour.green()) < 6 &&
                std::abs(seen.blue() - colour.blue()) < 6)
                return true;
        }
    }
    return false;
}

class ToolbarOnScreenTest : public store_tests::AppStoreFixture {
protected:
    void TearDown() override {
        delete workspaceToolbar();
        setSharedApplicationDelegate(nullptr);
        delegate.reset();
        GeneralUIState::shared()->isPresenting.set(false);
        AppStoreFixture::TearDown();
    }

    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(ToolbarOnScreenTest, EveryItemFitsAndTheTintsReachTheScreen) {
    const QPalette original = QApplication::palette();
    struct Case {
        const char* name;
        const QPalette* appearance;
        QColor grey;
    };
    for (const auto& c : {Case{"light", &view_tests::kLight, QColor(120, 120, 120)},
                          Case{"dark", &view_tests::kDark, QColor(160, 160, 160)}}) {
        SCOPED_TRACE(c.name);
        QApplication::setPalette(*c.appearance);
        delegate = std::make_unique<AppDelegate>(AppAudioParts{});
        delegate->store = makeStore(twoScenes());
        setSharedApplicationDelegate(delegate.get());
        uiStateSlice(delegate->store)->dispatch(UIActions::SetPropertiesShowing{false});

        const auto flags = GeneralUIState::shared();
        flags->isPresenting.set(true);

        QMainWindow window;
        window.setWindowTitle(QStringLiteral("Workspace"));
        delete workspaceToolbar(); // made again with this delegate
        QToolBar* toolbar = workspaceToolbar();
        window.addToolBar(toolbar);
        auto* middle = new QLabel(QStringLiteral("(storyboard)"));
        middle->setAlignment(Qt::AlignCenter);
        window.setCentralWidget(middle);
        window.resize(760, 160);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWindowWait));
        clock.settle(); // the toggles' subscription
        flags->recordingDurationState->send(platform::MediaTime::make(3'723'000, 1000));
        clock.settle();
        QApplication::processEvents();

        auto* record = dynamic_cast<RecordButton*>(toolbar->widgetForAction(toolbar->actions().at(3)));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->recordingDuration(), QStringLiteral("01:02:03"));
        QLabel* label = record->durationLabel();
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << "the elapsed time is cut";

        for (QAction* item : toolbar->actions()) {
            QWidget* widget = toolbar->widgetForAction(item);
            ASSERT_NE(widget, nullptr) << item->objectName().toStdString();
            EXPECT_TRUE(widget->isVisible()) << item->objectName().toStdString() << " went to the overflow menu";
            EXPECT_TRUE(toolbar->rect().contains(widget->geometry())) << item->objectName().toStdString();
        }

        const QImage screen =
            window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QColor accent = c.appearance->color(QPalette::Active, QPalette::Highlight);
        const auto area = [&](const QString& identifier) {
            for (QAction* item : toolbar->actions()) {
                if (item->objectName() == identifier) {
                    QWidget* widget = toolbar->widgetForAction(item);
                    return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
                }
            }
            return QRect();
        };
        EXPECT_TRUE(shows(screen, area(Id::leftPanel), accent)) << "a shown panel's toggle is accent-tinted";
        EXPECT_FALSE(shows(screen, area(Id::rightPanel), accent)) << "a hidden panel's toggle is not";
        EXPECT_TRUE(shows(screen, area(Id::rightPanel), c.grey)) << "but grey";
        EXPECT_TRUE(shows(screen, area(Id::preview), accent)) << "presenting";

        if (const QByteArray folder = qgetenv("MBW_SCREENSHOT_DIR"); !folder.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(folder));
            screen.save(QDir(QString::fromLocal8Bit(folder))
                            .filePath(QStringLiteral("workspace-toolbar-%1.png").arg(QLatin1String(c.name))));
        }
        setSharedApplicationDelegate(nullptr);
        delegate.reset();
    }
    QApplication::setPalette(original);
}

// A recording's notice in a workspace narrow enough that the toolbar has no room to spare: the notice is shortened,
// and no item (Stop least of all) goes into the overflow menu for it; the tooltip has the whole line.
TEST_F(ToolbarOnScreenTest, ARecordingsNoticeTakesNoItemOutOfANarrowToolbar) {
    delegate = std::make_unique<AppDelegate>(AppAudioParts{});
    delegate->store = makeStore(twoScenes());
    setSharedApplicationDelegate(delegate.get());
    uiStateSlice(delegate->store)->dispatch(UIActions::SetPropertiesShowing{false});
    const auto hiddenItems = [](QToolBar* toolbar) {
        QStringList hidden;
        for (QAction* item : toolbar->actions())
            if (QWidget* widget = toolbar->widgetForAction(item); widget && !widget->isVisible())
                hidden << item->objectName();
        return hidden;
    };
    const QString text =
        QStringLiteral("No sound from the microphone “Built-in Microph…Stereo”: the recording goes on without it.");
    for (const int width : {560, 700, 760}) {
        SCOPED_TRACE(width);
        QMainWindow window;
        delete workspaceToolbar(); // made again for this window
        QToolBar* toolbar = workspaceToolbar();
        window.addToolBar(toolbar);
        window.setCentralWidget(new QLabel(QStringLiteral("(storyboard)")));
        window.resize(width, 160);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWindowWait));
        clock.settle();
        QApplication::processEvents();
        ASSERT_EQ(hiddenItems(toolbar), QStringList()) << "the toolbar fits without a notice";

        RecordingNotices::shared()->show({text, {}, RecordingNotices::Kind::lasting});
        clock.settle();
        auto* record = dynamic_cast<RecordButton*>(toolbar->widgetForAction(toolbar->actions().at(3)));
        ASSERT_NE(record, nullptr);
        // Laid out: shown, or with the record button in the overflow menu.
        ASSERT_FALSE(record->noticeLabel()->isHidden());
        ASSERT_TRUE(QTest::qWaitFor([&] { return record->noticeLabel()->isVisible() || !record->isVisible(); },
                                    kWindowWait));
        QApplication::processEvents();
        EXPECT_EQ(hiddenItems(toolbar), QStringList());
        EXPECT_TRUE(record->button()->isVisible()) << "Stop is in the toolbar";
        const QRect stop(record->button()->mapTo(toolbar, QPoint(0, 0)), record->button()->size());
        EXPECT_TRUE(toolbar->rect().contains(stop));
        EXPECT_TRUE(record->noticeLabel()->toolTip().contains(text)) << "the whole line in the tooltip";

        RecordingNotices::shared()->clear();
        clock.settle();
    }
}

} // namespace
} // namespace transport_tests

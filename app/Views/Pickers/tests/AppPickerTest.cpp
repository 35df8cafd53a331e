// The application picker offscreen: candidates from desktop entries in a private XDG tree, windows from the
// in-memory window server, the search on a virtual clock, launches recorded.
#include "app/Views/Pickers/tests/AppPickerSandbox.h"

#include "app/Views/Pickers/AppPicker.h"
#include "app/Views/Pickers/AppPickerController.h"
#include "app/Views/Pickers/IconPicker.h"
#include "app/Views/Pickers/InstallPickers.h"
#include "app/Views/Pickers/PickerGrid.h"

#include "app/Logging/AppLogging.h"
#include "app/Views/Helpers/InputPickers.h"

#include "MBWVideo2/Window/Finder/tests/WindowListFixture.h"
#include "Platform/Workspace/FakeLauncher.h"
#include "testing/ChannelLogCapture.h"
#include "testing/WidgetShots.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

namespace app_picker_tests {
namespace {

// How long a launch or a reply on another thread may take: far above the usual, which a loaded machine may
// stretch to seconds. A wait ends as soon as it is met.
constexpr int kWorkerWait = 30000;

using namespace std::chrono_literals;
using mbw::AppPicker;
using mbw::AppPickerController;
using mbw::ApplicationDescription;
using mbw::AppView;
using mbw::PossibleApp;
using mbw::WindowDescriptor;
using mbw::WindowMatchMode;

// Runs during static initialisation, so the sandbox is registered before the test runner starts.
// The default editor program is enough here, because these tests record launches and do not need a
// real editor.
[[maybe_unused]] const bool registered = [] {
    registerPickerSandbox();
    return true;
}();

// The fake windows are filled with these plain colours, so the colour at the centre of a preview
// tells which window the search found.
const QColor kNotesWindow(30, 90, 200);
const QColor kPlanWindow(200, 90, 30);

// What one call of the picker's handler delivered. The tests collect these in a vector, so a
// second call shows up as a second entry.
struct Result {
    bool accepted = false;
    std::optional<ApplicationDescription> app;
    std::optional<WindowDescriptor> window;
};

// Replaces the file dialog: it returns `answer` at once, where an empty answer stands for a
// cancelled dialog, and counts how often it was asked.
class OpenPanelStandIn final : public mbw::OpenPanel {
public:
    std::optional<QUrl> chooseFile(const QStringList&) override {
        ++runs;
        return answer;
    }
    std::optional<QUrl> answer;
    int runs = 0;
};

// Keeps the order of the applications, so a comparison checks their ranking and any duplicates as
// well as their presence.
std::vector<QString> idsOf(const std::vector<PossibleApp>& apps) {
    std::vector<QString> ids;
    for (const PossibleApp& app : apps)
        ids.push_back(app.bundleID);
    return ids;
}

// The search the picker is expected to derive from a choice: the application's name must match
// exactly, while the title needs only to contain the file's name without its extension.
WindowDescriptor searchFor(const QString& app, const QString& title) {
    return WindowDescriptor(app, title, WindowMatchMode::byAppNameExactAndWindowTitlePartial);
}

// Gives each test three fake windows, a recording launcher and a picker made on demand. Time for
// the window search moves only through advance(), so a test decides when a poll happens; launches
// and bus calls run outside that clock and are waited for in real time.
class AppPickerFixture : public finder_test::WindowListFixture {
protected:
    void SetUp() override {
        WindowListFixture::SetUp();
        // The three windows separate the two halves of a search. Windows 1 and 2 share the
        // application and differ in title; windows 1 and 3 both have notes in the title and differ
        // in application. Windows 2 and 3 share a colour, but no test has to tell those two apart.
        grabber->add(finder_test::window(1, kEditorName, QStringLiteral("notes - Test Editor")), kNotesWindow);
        grabber->add(finder_test::window(2, kEditorName, QStringLiteral("plan - Test Editor")), kPlanWindow);
        grabber->add(finder_test::window(3, kViewerName, QStringLiteral("notes")), kPlanWindow);
        // From here on a launch is recorded by the fake and starts no program.
        platform::ApplicationLauncher::setCurrent(launcher);
    }
    void TearDown() override {
        // The picker goes first, while the launcher and the window server it works with are still
        // in place.
        picker.reset();
        platform::ApplicationLauncher::setCurrent(nullptr);
        WindowListFixture::TearDown();
    }

    // Replaces the picker of an earlier call, so a loop can make a fresh one for each case. The
    // picker is returned hidden; the caller shows it, which is also the moment a start file is
    // resolved.
    AppPicker& makePicker(std::optional<QUrl> start = std::nullopt, std::optional<QString> startApp = std::nullopt) {
        picker = std::make_unique<AppPicker>(
            [this](bool accepted, std::optional<ApplicationDescription> app, std::optional<WindowDescriptor> window) {
                // Read inside the handler because the order matters: the search must already have
                // stopped when the result is reported. The lambda goes through the member
                // `picker`, which refers to the new picker only once the assignment above is
                // complete.
                pollingWhenReported = picker->pickedWindow().isPolling();
                results.push_back({accepted, std::move(app), std::move(window)});
            },
            std::move(start), std::move(startApp));
        // The file dialog and the file manager are replaced before the picker is shown, so no test
        // opens either for real.
        picker->setOpenPanel(panel);
        picker->setRevealer([this](const QUrl& file) { revealed.push_back(file); });
        picker->resize(900, 600);
        return *picker;
    }

    // Drags `data` over the file area and drops it there; whether the drag was taken.
    bool drop(QMimeData* data) {
        // The widget that takes drags is the parent of the stacked pages, so the same target works
        // before and after a file is chosen.
        QWidget* area = picker->findChild<QStackedWidget*>()->parentWidget();
        const QPoint at = area->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        // sendEvent() delivers at once, so the picker's state can be checked on the next line
        // without an event loop.
        QApplication::sendEvent(area, &enter);
        // Qt sends a drop only to a widget that accepted the drag, so a refused drag ends here
        // without one.
        if (!enter.isAccepted())
            return false;
        EXPECT_TRUE(picker->dropIsTargeted());
        QDropEvent dropped(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &dropped);
        EXPECT_FALSE(picker->dropIsTargeted());
        return true;
    }
    // The data lives on this function's stack and outlasts both events, which only point to it.
    bool dropFiles(const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        return drop(&data);
    }

    // Without a preview this is an invalid colour, which equals neither window colour, so a
    // comparison fails cleanly instead of reading a missing image.
    QColor previewCentre() const {
        const auto& image = picker->pickedWindow().dropPreviewImage();
        return image ? image->pixelColor(image->width() / 2, image->height() / 2) : QColor();
    }

    std::shared_ptr<platform::FakeLauncher> launcher = std::make_shared<platform::FakeLauncher>();
    std::shared_ptr<OpenPanelStandIn> panel = std::make_shared<OpenPanelStandIn>();
    Documents documents;
    std::unique_ptr<AppPicker> picker;
    std::vector<Result> results;
    std::vector<QUrl> revealed;
    // Empty until the handler has run, so a result that was never reported cannot pass for one
    // reported with the search stopped.
    std::optional<bool> pollingWhenReported;
};

// The sandbox lists the viewer before the editor but names the editor as the default, so the
// expected order shows that the default is moved to the front. The editor is both default and
// listed association, and must still appear once.
TEST_F(AppPickerFixture, ADroppedFileListsItsApplicationsDefaultFirstAndPreviewsTheFirstOnesWindow) {
    makePicker().show();
    const QUrl notes = documents.make(QStringLiteral("notes.txt"));
    ASSERT_TRUE(dropFiles({notes}));

    EXPECT_EQ(picker->droppedFilename(), notes);
    EXPECT_TRUE(picker->droppedFilenameImage());
    EXPECT_EQ(idsOf(picker->possibleApps()), (std::vector<QString>{kEditorID, kViewerID}))
        << "the default first, each application once";
    ASSERT_TRUE(picker->selectedApp());
    EXPECT_EQ(picker->selectedApp()->bundleID, kEditorID);
    // The search is set as soon as the file is dropped: notes.txt gives the title notes, and the
    // first application gives the name.
    EXPECT_EQ(picker->pickedWindow().windowDescriptor(), searchFor(kEditorName, QStringLiteral("notes")));
    EXPECT_EQ(picker->iconPicker()->grid()->keys(), (QStringList{kEditorID, kViewerID}));
    EXPECT_TRUE(picker->selectButton()->isEnabled());

    // The virtual clock has not moved yet, so no poll can have delivered a picture.
    EXPECT_FALSE(picker->isShowingPreview()) << "the first picture comes half a second later";
    advance(500ms);
    EXPECT_TRUE(picker->isShowingPreview());
    EXPECT_EQ(previewCentre(), kNotesWindow);
}

TEST_F(AppPickerFixture, OnlyLocalFilesThatExistAreTakenFromADrop) {
    makePicker().show();
    const QUrl notes = documents.make(QStringLiteral("notes.txt"));
    // Each case fills the drag's data in its own way. The notes file exists on disk, so the two
    // plain-text cases are refused for their form and not because the file is absent.
    const struct {
        const char* name;
        std::function<void(QMimeData&)> fill;
    } refused[] = {
        {"a web address", [](QMimeData& d) { d.setUrls({QUrl(QStringLiteral("https://example.com/notes.txt"))}); }},
        {"a file that is not there",
         [&](QMimeData& d) { d.setUrls({QUrl::fromLocalFile(documents.path() + QStringLiteral("/gone.txt"))}); }},
        {"a folder", [&](QMimeData& d) { d.setUrls({QUrl::fromLocalFile(documents.path())}); }},
        {"a path as plain text", [&](QMimeData& d) { d.setText(notes.toLocalFile()); }},
        {"an address as plain text", [&](QMimeData& d) { d.setText(notes.toString()); }},
    };
    // One picker serves all cases. A refused drag must leave it without a file, so no case depends
    // on the one before.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        c.fill(data);
        EXPECT_FALSE(drop(&data));
        EXPECT_FALSE(picker->droppedFilename());
    }

    // One unusable address does not spoil the drop: the web address is passed over and the
    // existing file is taken.
    QMimeData mixed;
    mixed.setUrls({QUrl(QStringLiteral("https://example.com/plan.txt")), notes});
    EXPECT_TRUE(drop(&mixed));
    EXPECT_EQ(picker->droppedFilename(), notes) << "the one local file of the drop";
}

// The plan file and the notes file lead to differently coloured windows of the same editor, so the
// preview shows which of them the search is following.
TEST_F(AppPickerFixture, OfTwoDroppedFilesTheLastWinsAndASecondDropRestartsTheSearch) {
    makePicker().show();
    const QUrl notes = documents.make(QStringLiteral("notes.txt"));
    const QUrl plan = documents.make(QStringLiteral("plan.txt"));
    ASSERT_TRUE(dropFiles({notes, plan}));
    EXPECT_EQ(picker->droppedFilename(), plan);
    advance(500ms);
    EXPECT_EQ(previewCentre(), kPlanWindow);

    ASSERT_TRUE(dropFiles({notes}));
    // The new search replaces the old one at once, while its picture still needs the clock to
    // move.
    EXPECT_EQ(picker->pickedWindow().windowDescriptor(), searchFor(kEditorName, QStringLiteral("notes")));
    advance(500ms);
    EXPECT_EQ(previewCentre(), kNotesWindow);
}

TEST_F(AppPickerFixture, AFileWithoutApplicationsClearsThePreviewForGoodAndOneWithoutAListChangesNothing) {
    makePicker().show();
    ASSERT_TRUE(dropFiles({documents.make(QStringLiteral("notes.txt"))}));
    advance(500ms);
    ASSERT_TRUE(picker->isShowingPreview());

    // A file whose application list came back empty: the file without an application.
    const QUrl report = documents.make(QStringLiteral("report.pdf"));
    // The sandbox has a reader for PDF files, so dropping this one would find an application.
    // Calling select() without an application produces the state of an empty list directly.
    picker->select(std::nullopt, report);
    EXPECT_EQ(picker->droppedFilename(), report);
    EXPECT_FALSE(picker->selectedApp());
    EXPECT_FALSE(picker->isShowingPreview());
    EXPECT_FALSE(picker->pickedWindow().isPolling());
    // The counter is cleared after the search should have stopped, so any read counted from here
    // on comes from a search still running.
    grabber->resetCounters();
    advance(3s);
    EXPECT_FALSE(picker->isShowingPreview()) << "the earlier file's window must not come back";
    // No picture alone could also mean that nothing matched; zero reads of the window list show
    // that the search itself has ended.
    EXPECT_EQ(grabber->listReads(), 0);
    EXPECT_FALSE(picker->selectButton()->isEnabled());

    // No application list at all: the file is not taken.
    ASSERT_TRUE(dropFiles({documents.make(QStringLiteral("picture.png"))}));
    // The drag is accepted because the file exists, but no application opens PNG files, so the
    // earlier choice stays.
    EXPECT_EQ(picker->droppedFilename(), report);
}

// A file no application opens, dropped or chosen, says so in place of leaving "Drop File Here" as it was; the
// next file that opens clears the message.
TEST_F(AppPickerFixture, AFileThatNoApplicationOpensSaysSo) {
    makePicker().show();
    ASSERT_FALSE(picker->messageLabel()->isVisible());
    // drop() reports only that the drag was taken. Whether an application opens the file is
    // settled afterwards, which is why the message appears although the drop succeeded.
    ASSERT_TRUE(dropFiles({documents.make(QStringLiteral("picture.png"))}));
    EXPECT_FALSE(picker->droppedFilename());
    EXPECT_TRUE(picker->messageLabel()->isVisible());
    EXPECT_TRUE(picker->messageLabel()->text().contains(QStringLiteral("\"picture.png\"")))
        << picker->messageLabel()->text().toStdString();
    testing_support::shoot(picker.get(), QStringLiteral("app-picker-no-application"));

    // The file dialog's answer goes through the same check, and the message must name the new
    // file, not the one before.
    panel->answer = documents.make(QStringLiteral("holiday.png"));
    picker->chooseFile();
    EXPECT_TRUE(picker->messageLabel()->text().contains(QStringLiteral("\"holiday.png\"")));

    ASSERT_TRUE(dropFiles({documents.make(QStringLiteral("notes.txt"))}));
    EXPECT_TRUE(picker->droppedFilename());
    EXPECT_FALSE(picker->messageLabel()->isVisible());
}

// No applications folder holds a mimeinfo.cache: the reader's entry alone says it opens PDF documents.
TEST_F(AppPickerFixture, AFileListsTheApplicationsWhoseEntriesDeclareItsType) {
    makePicker().show();
    const QUrl document = documents.make(QStringLiteral("doc.pdf"));
    ASSERT_TRUE(dropFiles({document}));
    EXPECT_EQ(picker->droppedFilename(), document);
    // The editor and the viewer declare plain text only, so the list holds the reader alone.
    EXPECT_EQ(idsOf(picker->possibleApps()), (std::vector<QString>{kReaderID}));
    ASSERT_TRUE(picker->selectedApp());
    EXPECT_EQ(picker->selectedApp()->bundleID, kReaderID);
    EXPECT_FALSE(picker->messageLabel()->isVisible()) << picker->messageLabel()->text().toStdString();
    EXPECT_TRUE(picker->selectButton()->isEnabled());
}

// Changing the application must rebuild the search with the new name while the file, and so the
// title part, stays the same.
TEST_F(AppPickerFixture, PickingAnotherApplicationKeepsTheFileAndSearchesWithItsName) {
    makePicker().show();
    const QUrl notes = documents.make(QStringLiteral("notes.txt"));
    ASSERT_TRUE(dropFiles({notes}));
    advance(500ms);
    ASSERT_EQ(previewCentre(), kNotesWindow);

    // The click goes to the view inside the grid's cell, as a user's would, so the path from the
    // grid to the picker is tested along with the selection.
    auto* viewerView = picker->iconPicker()->grid()->cell(kViewerID)->findChild<AppView*>();
    ASSERT_NE(viewerView, nullptr);
    QTest::mouseClick(viewerView, Qt::LeftButton, {}, viewerView->rect().center());
    EXPECT_EQ(picker->droppedFilename(), notes);
    ASSERT_TRUE(picker->selectedApp());
    EXPECT_EQ(picker->selectedApp()->bundleID, kViewerID);
    EXPECT_EQ(picker->iconPicker()->effectiveSelection(), picker->selectedApp());
    EXPECT_EQ(picker->pickedWindow().windowDescriptor(), searchFor(kViewerName, QStringLiteral("notes")));
    // The button's text carries the application's name, so it is found by the part that does not
    // change.
    auto* openWith = [&]() -> QPushButton* {
        for (auto* button : picker->findChildren<QPushButton*>())
            if (button->text().startsWith(QStringLiteral("Open with ")))
                return button;
        return nullptr;
    }();
    ASSERT_NE(openWith, nullptr);
    EXPECT_EQ(openWith->text(), QStringLiteral("Open with Viewer"));
    advance(500ms);
    // The editor's notes window has the other colour, so this colour shows that the search now
    // uses the viewer's name.
    EXPECT_EQ(previewCentre(), kPlanWindow) << "the viewer's window titled notes";
}

// A start application is honoured only if it is among the file's candidates; otherwise the first
// candidate is chosen, as after a drop.
TEST_F(AppPickerFixture, AStartFileAndApplicationPreselectThatApplication) {
    const struct {
        const char* name;
        std::optional<QString> startApp;
        QString chosen;
    } cases[] = {
        {"the input's application", kViewerID, kViewerID},
        {"an application not listed: the first", QStringLiteral("gone.desktop"), kEditorID},
        {"none: the first", std::nullopt, kEditorID},
    };
    const QUrl notes = documents.make(QStringLiteral("notes.txt"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makePicker(notes, c.startApp);
        // Construction only stores the start values; the applications are looked up when the
        // picker is shown, so nothing is chosen before that.
        EXPECT_FALSE(picker->droppedFilename()) << "resolved when shown";
        picker->show();
        EXPECT_EQ(picker->droppedFilename(), notes);
        ASSERT_TRUE(picker->selectedApp());
        EXPECT_EQ(picker->selectedApp()->bundleID, c.chosen);
        EXPECT_EQ(picker->iconPicker()->effectiveSelection()->bundleID, c.chosen);
        EXPECT_EQ(picker->pickedWindow().windowDescriptor()->appMatch, picker->selectedApp()->name);
    }

    // A start application does not rescue a file that no application opens: the picker stays as if
    // it had been opened without a start.
    makePicker(documents.make(QStringLiteral("picture.png")), kViewerID).show();
    EXPECT_FALSE(picker->droppedFilename()) << "a start file without an application list leaves the drop area";
}

// Select and Return must give the same result, and so must Cancel and Escape. An accepted result
// carries the application with its file and the search; a dismissed one carries neither.
TEST_F(AppPickerFixture, TheResultAfterSelectCancelAndEscapeWithTheSearchStoppedFirst) {
    const QUrl notes = documents.make(QStringLiteral("notes.txt"));
    const struct {
        const char* name;
        std::function<void(AppPicker&)> act;
        bool accepted;
    } cases[] = {
        {"Select", [](AppPicker& p) { p.selectButton()->click(); }, true},
        {"Return", [](AppPicker& p) { QTest::keyClick(&p, Qt::Key_Return); }, true},
        {"Cancel", [](AppPicker& p) { p.cancelButton()->click(); }, false},
        {"Escape", [](AppPicker& p) { QTest::keyClick(&p, Qt::Key_Escape); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        makePicker(notes).show();
        // Qt matches a window's shortcuts only while that window is active, so the picker is
        // activated before the key cases run.
        picker->activateWindow();
        QApplication::setActiveWindow(picker.get());
        // The action is performed twice on the same picker. The second must have no effect, so a
        // double click on a button or a repeated key cannot report two results.
        c.act(*picker);
        c.act(*picker);
        ASSERT_EQ(results.size(), 1u) << "once per opening";
        EXPECT_EQ(results[0].accepted, c.accepted);
        EXPECT_EQ(pollingWhenReported, false);
        if (c.accepted) {
            ASSERT_TRUE(results[0].app);
            EXPECT_EQ(results[0].app->bundleIDOfAppToUse(), kEditorID);
            EXPECT_EQ(results[0].app->fileToOpen()->url(), notes);
            // The clock was never advanced, so no window can have been found; accepting hands over
            // the description to search by and does not depend on a match.
            EXPECT_EQ(results[0].window, searchFor(kEditorName, QStringLiteral("notes")))
                << "handed over before any window was found";
        } else {
            EXPECT_FALSE(results[0].app);
            EXPECT_FALSE(results[0].window);
        }
    }
}

TEST_F(AppPickerFixture, SelectWantsAFileAndAnApplication) {
    makePicker().show();
    EXPECT_FALSE(picker->selectButton()->isEnabled());
    // Calls accept() directly, past the disabled button, because the picker itself has to refuse
    // an incomplete choice: first without a file, then with a file but no application.
    picker->accept();
    picker->select(std::nullopt, documents.make(QStringLiteral("report.pdf")));
    EXPECT_FALSE(picker->selectButton()->isEnabled());
    picker->accept();
    EXPECT_TRUE(results.empty());
}

// The file section names the application, or says it has none; an application without a display name is searched
// for by the window title alone.
TEST_F(AppPickerFixture, TheFileSectionNamesTheApplicationOrSaysUnknown) {
    makePicker().show();
    const QUrl notes = documents.make(QStringLiteral("notes.txt"));
    // The cases run on one picker, each replacing the choice before it. The unnamed application
    // and the missing one look alike in the labels and differ in the search: the first still
    // searches by title, the second not at all.
    const struct {
        const char* name;
        std::optional<PossibleApp> app;
        QString applicationLabel;
        QString openWithLabel;
        std::optional<WindowDescriptor> search; // none: no search runs
    } cases[] = {
        {"an application with a name", PossibleApp{kEditorID, kEditorName, {}, {}},
         QStringLiteral("Application: Test Editor"), QStringLiteral("Open with Test Editor"),
         searchFor(kEditorName, QStringLiteral("notes"))},
        {"an application without a name", PossibleApp{kViewerID, std::nullopt, {}, {}},
         QStringLiteral("Application: Unknown"), QStringLiteral("Open with App"),
         WindowDescriptor(std::nullopt, QStringLiteral("notes"), WindowMatchMode::byAppNameExactAndWindowTitlePartial)},
        {"no application", std::nullopt, QStringLiteral("Application: Unknown"), QStringLiteral("Open with App"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        picker->select(c.app, notes);
        QLabel* application = nullptr;
        QLabel* filename = nullptr;
        // The labels are recognised by their fixed beginnings, since the rest of the text is what
        // the cases check.
        for (auto* label : picker->findChildren<QLabel*>()) {
            if (label->text().startsWith(QStringLiteral("Application: ")))
                application = label;
            else if (label->text().startsWith(QStringLiteral("Filename: ")))
                filename = label;
        }
        ASSERT_NE(application, nullptr);
        ASSERT_NE(filename, nullptr);
        EXPECT_EQ(application->text(), c.applicationLabel);
        EXPECT_EQ(filename->text(), QStringLiteral("Filename: notes.txt"));
        QPushButton* openWith = nullptr;
        for (auto* button : picker->findChildren<QPushButton*>())
            if (button->text().startsWith(QStringLiteral("Open with ")))
                openWith = button;
        ASSERT_NE(openWith, nullptr);
        EXPECT_EQ(openWith->text(), c.openWithLabel);
        // Opening the file needs only a file, so this button stays enabled without an application,
        // while Select depends on both.
        EXPECT_TRUE(openWith->isEnabled()) << "a file is chosen";
        EXPECT_EQ(picker->selectButton()->isEnabled(), c.app.has_value());
        EXPECT_EQ(picker->pickedWindow().isPolling(), c.search.has_value());
        if (c.search) {
            EXPECT_EQ(picker->pickedWindow().windowDescriptor(), c.search);
        }
    }
}

// While a drag of a file hovers over the file area, the accent shows at 0.3 behind the drop box, or behind the
// file's icon once a file is chosen; it goes when the drag leaves or drops.
TEST_F(AppPickerFixture, AHoveringDragShowsTheAccentBehindTheDropBoxOrTheIcon) {
    makePicker();
    // Pure red makes the blended colour easy to work out. It is set before the picker is shown, so
    // the first painting uses it already.
    QPalette palette = picker->palette();
    palette.setColor(QPalette::Highlight, QColor(255, 0, 0));
    picker->setPalette(palette);
    picker->show();
    QWidget* area = picker->findChild<QStackedWidget*>()->parentWidget();
    const QUrl notes = documents.make(QStringLiteral("notes.txt"));
    QMimeData data;
    data.setUrls({notes});

    // The square of that side, and the colour of its corner painted over white: the corner lies outside the
    // rounded box and its border, so only the accent behind shows there.
    const auto cornerOf = [&](int side) -> QColor {
        for (QWidget* square : picker->findChildren<QWidget*>()) {
            // A square is recognised by its fixed size, with the same side as minimum and maximum.
            // The visibility test skips a square on a page that is not showing.
            if (square->minimumSize() != QSize(side, side) || square->maximumSize() != QSize(side, side) ||
                !square->isVisibleTo(picker.get()))
                continue;
            QImage image(square->size(), QImage::Format_ARGB32);
            image.fill(Qt::white);
            // DrawChildren alone leaves out the widget's own background, so whatever is not
            // painted stays white, and a translucent colour blends with a known base.
            square->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return image.pixelColor(0, 0);
        }
        ADD_FAILURE() << "no visible square of side " << side;
        return {};
    };
    // White under red at 0.3: red stays, green and blue fall to 70%.
    const auto isHighlighted = [](const QColor& c) {
        // 70% of 255 is 178.5, so green and blue should be near 179; the margin of 3 allows for
        // rounding in the alpha and the blending.
        return c.red() == 255 && std::abs(c.green() - 179) <= 3 && std::abs(c.blue() - 179) <= 3;
    };
    const auto isPlain = [](const QColor& c) { return c == QColor(Qt::white); };
    // Sends only the entering half of a drag, so the highlight stays until leave() ends it, and
    // returns whether the picker took the drag.
    const auto hover = [&] {
        QDragEnterEvent enter(area->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &enter);
        return enter.isAccepted();
    };
    const auto leave = [&] {
        QDragLeaveEvent left;
        QApplication::sendEvent(area, &left);
    };

    // Without a file the 256-pixel drop box is on show. It must be plain, then tinted during the
    // drag, then plain again once the drag leaves.
    const int dropBox = 256;
    EXPECT_TRUE(isPlain(cornerOf(dropBox))) << cornerOf(dropBox).name().toStdString();
    ASSERT_TRUE(hover());
    EXPECT_TRUE(picker->dropIsTargeted());
    EXPECT_TRUE(isHighlighted(cornerOf(dropBox))) << cornerOf(dropBox).name().toStdString();
    leave();
    EXPECT_FALSE(picker->dropIsTargeted());
    EXPECT_TRUE(isPlain(cornerOf(dropBox))) << cornerOf(dropBox).name().toStdString();

    // This drop enters and ends in one go, so the icon that takes the box's place must start
    // without a tint.
    ASSERT_TRUE(drop(&data));
    ASSERT_EQ(picker->droppedFilename(), notes);
    const int icon = 128;
    EXPECT_TRUE(isPlain(cornerOf(icon))) << cornerOf(icon).name().toStdString();
    ASSERT_TRUE(hover());
    EXPECT_TRUE(isHighlighted(cornerOf(icon))) << cornerOf(icon).name().toStdString();
    leave();
    EXPECT_TRUE(isPlain(cornerOf(icon))) << cornerOf(icon).name().toStdString();

    // A drag of nothing the picker takes lights nothing.
    QMimeData web;
    // The refused drag comes after leave(), so any tint found afterwards could come only from this
    // drag.
    web.setUrls({QUrl(QStringLiteral("https://example.com/notes.txt"))});
    QDragEnterEvent refused(area->rect().center(), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &refused);
    EXPECT_FALSE(picker->dropIsTargeted());
    EXPECT_TRUE(isPlain(cornerOf(icon))) << cornerOf(icon).name().toStdString();
}

// Goes through the file actions in the order of a session: nothing chosen, a cancelled dialog, a
// chosen file opened and revealed, then another file chosen in its place.
TEST_F(AppPickerFixture, TheFileButtonsOpenRevealAndChooseWithTheCurrentChoice) {
    makePicker().show();
    const QUrl notes = documents.make(QStringLiteral("notes.txt"));
    const QUrl plan = documents.make(QStringLiteral("plan.txt"));
    // Both actions must do nothing without a file; the recorders stay empty, so neither a launch
    // nor a reveal was asked for.
    picker->openWithSelectedApp();
    picker->showInFileManager();
    EXPECT_TRUE(launcher->requests().empty()) << "nothing without a file";
    EXPECT_TRUE(revealed.empty());

    panel->answer = std::nullopt;
    picker->chooseFile();
    EXPECT_FALSE(picker->droppedFilename()) << "a cancelled panel changes nothing";
    panel->answer = notes;
    picker->chooseFile();
    EXPECT_EQ(picker->droppedFilename(), notes);

    picker->openWithSelectedApp();
    // The launch is asked for on another thread, out of reach of the virtual clock, so the test
    // waits in real time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !launcher->requests().empty(); }, kWorkerWait))
        << "no launch was asked for";
    EXPECT_EQ(launcher->requests().front().urls, QList<QUrl>{notes});
    EXPECT_TRUE(launcher->requests().front().desktopEntryPath.endsWith(kEditorID));

    picker->showInFileManager();
    // The revealer is called directly, so its record can be checked without waiting.
    EXPECT_EQ(revealed, std::vector<QUrl>{notes});

    panel->answer = plan;
    picker->chooseFile();
    EXPECT_EQ(picker->droppedFilename(), plan);
    // The panel ran for the cancelled, the notes and the plan choice; opening and revealing the
    // file did not ask again.
    EXPECT_EQ(panel->runs, 3);
}

// ---- revealing the file

// The desktop's file manager on the test's private session bus, on a connection of its own.
class FileManagerStandIn final : public QDBusVirtualObject {
public:
    // The named connection makes this a separate peer on the bus, so the picker's call really
    // travels over the bus. The object is registered before the service name, so a caller that
    // sees the name also finds the object.
    FileManagerStandIn() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fm"))) {
        EXPECT_TRUE(bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), this));
        EXPECT_TRUE(bus_.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }
    ~FileManagerStandIn() override {
        // Giving up the name is what makes the file manager disappear for later callers. The name
        // goes before the object, the reverse of the constructor.
        bus_.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fm"));
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Only ShowItems on the file manager's interface is answered; returning false marks any
        // other message as not handled.
        if (message.interface() != QStringLiteral("org.freedesktop.FileManager1") ||
            message.member() != QStringLiteral("ShowItems"))
            return false;
        shown.append(message.arguments().value(0).toStringList());
        // The reply tells the caller that the request succeeded. Without it the call would end in
        // an error or a timeout.
        connection.send(message.createReply());
        return true;
    }
    QStringList shown;

private:
    QDBusConnection bus_;
};

// Covers both ways to reveal a file: through a file manager on the bus, and by opening the
// containing folder when there is none. The first part ends its scope to take the file manager off
// the bus before the second begins.
TEST_F(AppPickerFixture, ShowInFileManagerAsksTheFileManagerAndElseOpensTheFolder) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "needs the private session bus (scripts/test-services)";
    const QUrl notes = documents.make(QStringLiteral("notes.txt"));
    {
        FileManagerStandIn fileManager;
        AppPicker::revealInFileManager(notes);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fileManager.shown.isEmpty(); }, kWorkerWait))
            << "the file manager on the bus was never asked";
        // The file manager receives an encoded file address, not a plain path.
        EXPECT_EQ(fileManager.shown, QStringList{notes.toString(QUrl::FullyEncoded)});
    }
    EXPECT_TRUE(launcher->requests().empty()) << "the folder is not opened besides";

    // No file manager on the bus: the folder opens with the application for folders.
    testing_support::ChannelLogCapture logs{{{&mbw::AppLogging::appPicker, &mbw::AppLogging::setAppPicker}}};
    AppPicker::revealInFileManager(notes);
    // The fallback starts only after the bus call has failed, and the launch runs on another
    // thread, so this wait covers both.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !launcher->requests().empty(); }, kWorkerWait))
        << "no launch was asked for";
    EXPECT_EQ(logs.count("No file manager shows items: ", true), 1);
    EXPECT_TRUE(launcher->requests().front().desktopEntryPath.endsWith(QStringLiteral("files.desktop")));
    // The application for folders gets the folder that holds the file, not the file itself.
    EXPECT_EQ(launcher->requests().front().urls, QList<QUrl>{QUrl::fromLocalFile(documents.path())});
}

// Only the last extension is removed, so archive.tar.gz becomes archive.tar. A leading dot does
// not start an extension, so .profile stays whole, and a name without a dot is unchanged. The
// paths need not exist, as only the name is used.
TEST(AppPickerTitlePattern, TheFileNameWithoutItsLastExtension) {
    const struct {
        const char* path;
        const char* pattern;
    } cases[] = {
        {"/d/Notes.final.txt", "Notes.final"}, {"/d/notes.txt", "notes"}, {"/d/README", "README"},
        {"/d/.profile", ".profile"},           {"/d/archive.tar.gz", "archive.tar"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppPicker::titlePattern(QUrl::fromLocalFile(QString::fromUtf8(c.path))), QString::fromUtf8(c.pattern))
            << c.path;
}

// ---- the window around it

class AppPickerWindowFixture : public AppPickerFixture {
protected:
    // A test that fails early can leave its window open, so any window holding a picker is
    // deleted. The deferred deletions follow before the base fixture removes the window server.
    void TearDown() override {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->findChild<AppPicker*>())
                delete window;
        deliverDeletes();
        AppPickerFixture::TearDown();
    }
    // deleteLater() takes effect only when an event loop delivers it. The tests run outside one,
    // so they deliver pending deletions by hand, which also lets them check the state just before.
    static void deliverDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    AppPickerController* open(std::optional<QUrl> start = std::nullopt) {
        return AppPickerController::showPicker(
            std::move(start), std::nullopt,
            [this](bool accepted, std::optional<ApplicationDescription> app, std::optional<WindowDescriptor> window) {
                // Sampled inside the handler to learn whether the window was still open at that
                // moment. `current` is assigned only after showPicker() returns, and a null one
                // counts as no open window.
                windowOpenWhenReported = current && current->window() && current->window()->isVisible();
                results.push_back({accepted, std::move(app), std::move(window)});
            });
    }

    // Captures both channels so that the farewell lines can be counted; they show that a closed
    // picker's controller really was destroyed.
    testing_support::ChannelLogCapture logs{{{&mbw::AppLogging::deinit, &mbw::AppLogging::setDeinit},
                                             {&mbw::AppLogging::appPicker, &mbw::AppLogging::setAppPicker}}};
    // Becomes null by itself when the controller is deleted, so a test can check for its end
    // without touching freed memory.
    QPointer<AppPickerController> current;
    std::optional<bool> windowOpenWhenReported;
};

// The order is the point: the window closes, then the handler hears of the dismissal, and the
// controller is deleted later, once control has returned to the event loop.
TEST_F(AppPickerWindowFixture, CancelClosesTheWindowBeforeTheCallbackAndTheControllerGoes) {
    current = open(documents.make(QStringLiteral("notes.txt")));
    QPointer<QWidget> window = current->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Please pick an application"));
    EXPECT_TRUE(current->picker()->droppedFilename()) << "the start file is resolved when the window shows";

    current->picker()->cancelButton()->click();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].accepted);
    // The expected value is false rather than empty, so this also fails if the handler never ran.
    EXPECT_EQ(windowOpenWhenReported, false);
    EXPECT_EQ(logs.count("BYE"), 1);
    deliverDeletes();
    // The second round catches a deletion that was requested too late for the first.
    deliverDeletes();
    EXPECT_FALSE(window);
    EXPECT_FALSE(current);
    EXPECT_EQ(logs.count("AppPickerController - bye"), 1);
}

// Closing the window is a dismissal without an answer, unlike Cancel: the handler must stay
// silent, yet the search has to stop and the controller has to go as it does after a result.
TEST_F(AppPickerWindowFixture, ATitleBarCloseReportsNothingStopsTheSearchAndReleasesTheController) {
    current = open(documents.make(QStringLiteral("notes.txt")));
    ASSERT_TRUE(current->picker()->pickedWindow().isPolling());
    QPointer<AppPicker> picker = current->picker();
    current->window()->close();
    // The picker may already be gone with its window or still be waiting for deletion; either will
    // do, as long as no living picker is polling.
    EXPECT_FALSE(picker && picker->pickedWindow().isPolling());
    grabber->resetCounters();
    advance(2s);
    // Two seconds of virtual time would hold several polls, so zero reads show that the search did
    // not outlive the window.
    EXPECT_EQ(grabber->listReads(), 0);
    deliverDeletes();
    deliverDeletes();
    EXPECT_FALSE(current);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(logs.count("AppPickerController - bye"), 1);
}

// Two openings must not share a window, and a later opening must take over the geometry of the
// window closed last.
TEST_F(AppPickerWindowFixture, EachOpeningIsAWindowOfItsOwnAndReopensWithTheSavedFrame) {
    AppPickerController* first = open();
    AppPickerController* second = open();
    EXPECT_NE(first->window(), second->window());
    // The second window is closed before the first is resized, so its frame cannot replace the one
    // this test expects to find saved.
    second->window()->close();
    deliverDeletes();

    const QRect frame(60, 40, 760, 600); // inside the offscreen screen, above the picker's smallest size
    first->window()->setGeometry(frame);
    first->window()->close();
    deliverDeletes();
    deliverDeletes();

    current = open();
    EXPECT_EQ(current->window()->geometry(), frame);
    // The saved frame would outlast this test in the settings and size the windows of later ones,
    // so it is removed.
    QSettings().remove(QString::fromUtf8(AppPickerController::kFrameAutosaveName));
}

// Goes through the shared opener, as the rest of the program does, so it also checks that the
// start file, the start application and the handler are passed on to the real picker.
TEST_F(AppPickerWindowFixture, TheInstalledOpenerShowsTheRealPickerWithItsStart) {
    const QUrl notes = documents.make(QStringLiteral("notes.txt"));
    mbw::installAppPicker();
    mbw::InputPickers::shared().showAppPicker(
        {notes, kViewerID}, [this](bool accepted, auto app, auto window) {
            results.push_back({accepted, std::move(app), std::move(window)});
        });
    AppPicker* shown = nullptr;
    // The opener returns no pointer to the picker, so it is looked up among the visible top-level
    // windows.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* found = window->findChild<AppPicker*>(); found && window->isVisible())
            shown = found;
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(shown->selectedApp());
    // The editor is the default for this file, so finding the viewer shows that the requested
    // application was passed through.
    EXPECT_EQ(shown->selectedApp()->bundleID, kViewerID);
    shown->selectButton()->click();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].accepted);
    EXPECT_EQ(results[0].app->bundleIDOfAppToUse(), kViewerID);
    // The openers are shared by the whole process, so the cancelling ones are put back, and a
    // later test does not open a real picker by accident.
    mbw::InputPickers::shared() = mbw::InputPickers::cancelling();
}

} // namespace
} // namespace app_picker_tests

// The pickers against what they do not control: window titles and dropped addresses that other programs make, search
// patterns that backtrack without end, and observers that let go of a finder from inside its own signal.
#include "app/Views/Pickers/tests/AppPickerSandbox.h"

#include "app/Logging/AppLogging.h"

#include "app/Views/Pickers/AppPicker.h"
#include "app/Views/Pickers/IconPicker.h"
#include "app/Views/Pickers/PickerGrid.h"
#include "app/Views/Pickers/URLPicker.h"
#include "app/Views/Pickers/WindowFinders.h"
#include "app/Views/Pickers/WindowPicker.h"
#include "app/Views/Pickers/WindowPickerWindow.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Window/Finder/tests/WindowListFixture.h"
#include "testing/ChannelLogCapture.h"

#include "Platform/Workspace/Workspace.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace picker_hardening_tests {
namespace {

using namespace std::chrono_literals;
using finder_test::window;
using mbw::AbstractWindowFinder;
using mbw::AllMatchingWindowsFinder;
using mbw::AppPicker;
using mbw::SinglePickedWindowFinder;
using mbw::WindowDescriptor;
using mbw::WindowMatchMode;

[[maybe_unused]] const bool registered = [] {
    app_picker_tests::registerPickerSandbox();
    return true;
}();

WindowDescriptor editorOn(const QString& title) {
    return WindowDescriptor(QStringLiteral("Editor"), title, WindowMatchMode::byAppNameExactAndWindowTitlePartial);
}

class PickerHardening : public finder_test::WindowListFixture {
protected:
    void SetUp() override {
        WindowListFixture::SetUp();
        grabber->add(window(1, QStringLiteral("Editor"), QStringLiteral("notes.txt - Editor")));
        grabber->add(window(2, QStringLiteral("Editor"), QStringLiteral("plan.txt - Editor")));
        finder(); // the shared list reads the server once when it is made
        grabber->resetCounters();
    }
};

// A picker lets go of its finder when it closes, and it may close from an observer of that finder's signal: the
// finder must not touch itself after the signal, wherever it comes from.
TEST_F(PickerHardening, AFinderReleasedInsideItsOwnSignalStopsCleanly) {
    enum class Kind { single, all };
    struct Case {
        const char* name;
        Kind kind;
        int releaseAtChange; // 1: the change start() announces; 2: the first poll's
    };
    const Case cases[] = {
        {"single, at start", Kind::single, 1},
        {"single, at a poll", Kind::single, 2},
        {"every match, at start", Kind::all, 1},
        {"every match, at a poll's list", Kind::all, 2},
        {"every match, at a poll's images", Kind::all, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AbstractWindowFinder> finder;
        if (c.kind == Kind::single)
            finder = std::make_unique<SinglePickedWindowFinder>();
        else
            finder = std::make_unique<AllMatchingWindowsFinder>();
        int changes = 0;
        QObject::connect(finder.get(), &AbstractWindowFinder::changed, [&] {
            if (++changes == c.releaseAtChange)
                finder.reset();
        });
        finder->start(editorOn(QStringLiteral("notes")));
        advance(500ms);
        EXPECT_FALSE(finder);
        grabber->resetCounters();
        advance(2s);
        EXPECT_EQ(grabber->listReads(), 0) << "no poll outlives the finder";
        EXPECT_EQ(changes, c.releaseAtChange);
    }
}

// An observer that stops the search from inside the change start() announces has the last word.
TEST_F(PickerHardening, AStopInsideTheStartsOwnSignalHolds) {
    SinglePickedWindowFinder finder;
    bool stopOnce = true;
    QObject::connect(&finder, &AbstractWindowFinder::changed, [&] {
        if (std::exchange(stopOnce, false))
            finder.stop();
    });
    finder.start(editorOn(QStringLiteral("notes")));
    EXPECT_FALSE(finder.isPolling());
    advance(2s);
    EXPECT_EQ(grabber->listReads(), 0);
}

// A clock that has run almost to its end: the poll's next time saturates, nothing wraps round to fire at once or
// forever.
TEST_F(PickerHardening, AFinderNearTheEndOfTimeNeitherWrapsNorSpins) {
    platform::VirtualClock nearTheEnd(platform::kNever - 1200ms);
    SinglePickedWindowFinder finder;
    finder.start(editorOn(QStringLiteral("notes")));
    nearTheEnd.advance(499ms);
    EXPECT_EQ(grabber->listReads(), 0);
    nearTheEnd.advance(1ms);
    EXPECT_EQ(grabber->listReads(), 1);
    nearTheEnd.advance(699ms);
    EXPECT_EQ(grabber->listReads(), 2) << "the poll at the end of time's last half second";
    EXPECT_TRUE(finder.dropPreviewImage());
}

// Names come from desktop entries any package installs. However long, a name takes a few lines under its icon: a
// cell as tall as the whole name would push the pickers' previews, and their windows, off the screen.
TEST_F(PickerHardening, AnApplicationsNameTakesAFewLinesHoweverLong) {
    QString words;
    for (int i = 0; i < 10000; ++i)
        words += QStringLiteral("Viewer\u202E&<b> ");
    struct Case {
        const char* name;
        QString appName;
    };
    const Case cases[] = {
        {"words", words},
        {"one word", QString(100000, QLatin1Char('W'))},
        {"lines", QString(QStringLiteral("Viewer\n")).repeated(10000)},
    };
    mbw::AppView shortName(mbw::PossibleApp{QStringLiteral("viewer.desktop"), QStringLiteral("Viewer"), {}, {}});
    const int line = shortName.fontMetrics().height();
    const int oneLine = shortName.sizeHint().height();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mbw::AppView view(mbw::PossibleApp{QStringLiteral("hostile.desktop"), c.appName, {}, {}});
        EXPECT_GE(view.sizeHint().height(), oneLine);
        EXPECT_LE(view.sizeHint().height(), oneLine + 5 * line);
        EXPECT_EQ(view.sizeHint().width(), shortName.sizeHint().width());
    }
}

// A window's owner and title are one line each in its cell: line breaks in them show as blanks, as a window
// manager shows such a title, rather than as two half lines cut by the row.
TEST_F(PickerHardening, LineBreaksInAnOwnerOrATitleShowAsBlanks) {
    struct Case {
        const char* name;
        QString owner;
        QString title;
        QString shownOwner;
        QString shownTitle;
    };
    const QString plain = QStringLiteral("Hostile window");
    const Case cases[] = {
        {"title", plain, QStringLiteral("Breaking\nnews\nhere\n").repeated(3), plain,
         QStringLiteral("Breaking news here ").repeated(3)},
        {"owner", QStringLiteral("Breaking\r\nnews"), plain, QStringLiteral("Breaking  news"), plain},
        {"separators", QStringLiteral("Breaking\u2028news"), QStringLiteral("Breaking\u2029news"),
         QStringLiteral("Breaking news"), QStringLiteral("Breaking news")},
    };
    const auto cellShot = [this](const QString& owner, const QString& title) {
        grabber->add(window(9, owner, title, 0, QRectF(0, 0, 160, 120)), QColor(20, 160, 220));
        finder()->updateWindowsList();
        mbw::WindowPicker picker(finder(), [](bool, const auto&) {}, [](const auto&) {});
        picker.resize(900, 700);
        picker.show();
        picker.refreshWindows();
        QApplication::processEvents();
        QImage shot;
        if (QWidget* cell = picker.grid()->cell(QStringLiteral("9")))
            shot = cell->grab().toImage();
        grabber->remove(9);
        return shot;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage shown = cellShot(c.owner, c.title);
        ASSERT_FALSE(shown.isNull());
        EXPECT_TRUE(shown == cellShot(c.shownOwner, c.shownTitle));
    }
}

// An application's icon is whatever file its desktop entry names. One that names a pipe is not read: opening a
// pipe for reading waits for a writer, and the icon picker lists applications on the main thread. The writer here
// stands ready, so a read would take its picture rather than hang the test.
TEST(ApplicationIcons, AnEntryWhoseIconIsAPipeGetsTheGenericIcon) {
    std::signal(SIGPIPE, SIG_IGN);
    QTemporaryDir folder;
    const QString pipe = folder.filePath(QStringLiteral("icon.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString entry = folder.filePath(QStringLiteral("piped.desktop"));
    QFile entryFile(entry);
    ASSERT_TRUE(entryFile.open(QIODevice::WriteOnly));
    entryFile.write("[Desktop Entry]\nType=Application\nName=Piped\nExec=/bin/true\nIcon=" + QFile::encodeName(pipe) +
                    "\n");
    entryFile.close();

    const QColor piped(250, 10, 200);
    QImage picture(96, 96, QImage::Format_ARGB32);
    picture.fill(piped);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    std::thread writer([&] {
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        [[maybe_unused]] const ssize_t written = ::write(fd, png.constData(), size_t(png.size()));
        ::close(fd);
    });

    const QImage icon = platform::Workspace::iconForApplication(entry, QSize(96, 96));

    // Lets the writer go if nothing opened the pipe.
    const int release = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (release >= 0)
        ::close(release);
    ASSERT_FALSE(icon.isNull()) << "the generic icon";
    EXPECT_NE(icon.pixelColor(48, 48), piped);
}

// The clipboard can hold more than the address field takes: the picker never works with an address other than the
// one the user sees.
TEST(ClipboardAddress, AnAddressLongerThanTheFieldTakesIsNotTaken) {
    const QString builtIn = QLatin1String(mbw::URLPicker::kBuiltInAddress);
    const QString prefix = QStringLiteral("https://example.org/");
    struct Case {
        const char* name;
        QString clipboard;
        QString taken;
    };
    const int longest = QLineEdit().maxLength();
    const QString fits = prefix + QString(longest - prefix.size(), QLatin1Char('a'));
    const Case cases[] = {
        {"as long as the field takes", fits, fits},
        {"one more", fits + QLatin1Char('a'), builtIn},
        {"megabytes", prefix + QString(4 << 20, QLatin1Char('a')), builtIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QGuiApplication::clipboard()->setText(c.clipboard);
        mbw::URLPicker picker(nullptr);
        EXPECT_TRUE(picker.addressField()->text() == picker.urlBeingTyped());
        EXPECT_TRUE(picker.urlBeingTyped() == c.taken) << picker.urlBeingTyped().size();
    }
    QGuiApplication::clipboard()->clear();
}

// A main thread that was busy for seconds finds one poll waiting, not one for every half second it missed.
TEST_F(PickerHardening, PollsMissedWhileTheMainThreadWasBusyComeAsOne) {
    SinglePickedWindowFinder finder;
    finder.start(editorOn(QStringLiteral("notes")));
    clock.scheduler()->advance(5s); // nothing drains the main queue meanwhile
    clock.settle();
    EXPECT_EQ(grabber->listReads(), 1);
    advance(500ms);
    EXPECT_EQ(grabber->listReads(), 2) << "and the half-second rhythm goes on";
}

// The search runs on the main thread at every keystroke, over titles other programs set. A pattern whose every try
// stays under the backtracking bound but that is tried at each of a long title's places adds up to minutes: the
// search as a whole gives up, and the picker lists every window as for an invalid pattern.
TEST_F(PickerHardening, ASearchThatAddsUpOverALongTitleGivesUpAndListsEveryWindow) {
    struct Case {
        const char* name;
        QString title;
        QString pattern;
    };
    const Case cases[] = {
        {"alternatives under the bound at every place, matching at the end", QString(10000, QLatin1Char('a')) + '!',
         QStringLiteral("(a|a){0,14}!")},
        {"a run to the end and back from every place, matching nowhere", QString(100000, QLatin1Char('a')),
         QStringLiteral("\\w*\\s\\d")},
    };
    testing_support::ChannelLogCapture logs{{{&mbw::V2Logging::windowDiscovery, &mbw::V2Logging::setWindowDiscovery}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grabber->add(window(3, QStringLiteral("Hostile"), c.title));
        finder()->updateWindowsList();
        mbw::WindowPicker picker(finder(), [](bool, const auto&) {}, [](const auto&) {});
        const int before = logs.count("Regular expression needs too much work: ", true);
        picker.searchBar()->setText(c.pattern);
        EXPECT_EQ(picker.grid()->keys().size(), 3);
        EXPECT_EQ(logs.count("Regular expression needs too much work: ", true) - before, 1);
        grabber->remove(3);
    }
}

class DroppedFiles : public PickerHardening {
protected:
    void SetUp() override {
        PickerHardening::SetUp();
        picker = std::make_unique<AppPicker>([](bool, auto, auto) {}, std::nullopt, std::nullopt);
        picker->resize(900, 600);
        picker->show();
    }
    void TearDown() override {
        picker.reset();
        PickerHardening::TearDown();
    }

    // Drags `urls` over the file area and drops them there; whether the drag was taken.
    bool dropUrls(const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QWidget* area = picker->findChild<QStackedWidget*>()->parentWidget();
        const QPoint at = area->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &enter);
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &dropped);
        return enter.isAccepted();
    }

    app_picker_tests::Documents documents;
    std::unique_ptr<AppPicker> picker;
};

// A file: address that names another host is no file here, even where its path, read as a local one, exists.
TEST_F(DroppedFiles, AFileAddressOfAnotherHostIsRefused) {
    const QString path = documents.make(QStringLiteral("notes.txt")).toLocalFile();
    const qsizetype slash = path.indexOf(QLatin1Char('/'), 1);
    QUrl remote;
    remote.setScheme(QStringLiteral("file"));
    remote.setHost(path.mid(1, slash - 1));
    remote.setPath(path.mid(slash));
    if (remote.toLocalFile() != QLatin1Char('/') + path)
        GTEST_SKIP() << "the temporary folder's first component is no host name: " << path.toStdString();
    ASSERT_FALSE(remote.host().isEmpty());

    EXPECT_FALSE(dropUrls({remote})) << remote.toString().toStdString();
    EXPECT_FALSE(picker->droppedFilename());

    const QUrl local = QUrl::fromLocalFile(path);
    EXPECT_TRUE(dropUrls({remote, local}));
    EXPECT_EQ(picker->droppedFilename(), local) << "the local one of the two";
}

// A drop of a whole folder's files takes the last that has applications, as it always did, without looking up the
// applications and icon of every other file first.
TEST_F(DroppedFiles, OfManyDroppedFilesOnlyTheLastThatResolvesIsLookedUp) {
    testing_support::ChannelLogCapture logs{{{&mbw::AppLogging::appPicker, &mbw::AppLogging::setAppPicker}}};
    QList<QUrl> files;
    for (int i = 0; i < 200; ++i)
        files << documents.make(QStringLiteral("notes %1.txt").arg(i));
    const QUrl last = files.back();
    files << documents.make(QStringLiteral("picture.png")); // no application list: ignored
    ASSERT_TRUE(dropUrls(files));
    EXPECT_EQ(picker->droppedFilename(), last);
    ASSERT_TRUE(picker->selectedApp());
    EXPECT_EQ(picker->selectedApp()->bundleID, app_picker_tests::kEditorID);
    EXPECT_EQ(logs.count("Looking for ", true), 1);
}

} // namespace
} // namespace picker_hardening_tests

// What the user's disk and document bring that a drop or a button does not expect: pipes, link loops, odd bytes and
// names, another host's files, names of any length.
#include "ScenesFixture.h"

#include "app/Views/Scene/SceneSelector.h"

#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"

#include <QPushButton>

#include <sys/stat.h>
#include <unistd.h>

namespace scene_tests {
namespace {

using UnusualDrops = ScenesFixture;

TEST_F(UnusualDrops, PipesLinkLoopsAndOddNamesNeitherHangTheDropNorLoseTheirNames) {
    make(scenesNamed({QStringLiteral("One")}));
    const QByteArray dir = QFile::encodeName(folder.path());
    // A pipe with no writer blocks whoever opens it to read: the drop runs on the GUI thread.
    for (const char* pipe : {"/pipe.mov", "/pipe.png", "/pipe.pdf"})
        ASSERT_EQ(::mkfifo((dir + pipe).constData(), 0600), 0);
    ASSERT_EQ(::symlink("loop.png", (dir + "/loop.png").constData()), 0);
    ASSERT_EQ(::symlink("still.png", (dir + "/\xff\xfe.png").constData()), 0);
    const QString odd[] = {QStringLiteral("a\nb.png"), QStringLiteral(u"\u202Egnp.exe.png"), QStringLiteral("%00.png")};
    QList<QUrl> files{file(QStringLiteral("pipe.mov")), file(QStringLiteral("pipe.png")),
                      file(QStringLiteral("pipe.pdf")), file(QStringLiteral("loop.png")),
                      QUrl::fromLocalFile(QFile::decodeName(dir + "/\xff\xfe.png")),
                      QUrl::fromLocalFile(folder.filePath(QString(32768, QLatin1Char('x')) + QStringLiteral(".png")))};
    for (const QString& name : odd) {
        ASSERT_TRUE(QFile::copy(picture.toLocalFile(), folder.filePath(name)));
        files.append(file(name));
    }

    dropFilesIntoScene(files, sceneSlice(scenes, list().selectedScene()));
    settle();
    const QStringList names = namesOf(list().scenes.front().streams);
    // The names are the files' own, whatever they hold.
    for (const QString& name : odd)
        EXPECT_TRUE(names.contains(name)) << name.toStdString();
    EXPECT_EQ(undoName(), QStringLiteral("New Stream"));
}

// A picture nothing here reads would be an input that never shows anything: the drop leaves it out and, once it is
// over, says which and why; the readable files of the same drop are taken as ever.
TEST_F(UnusualDrops, APictureInAFormatNotReadIsRefusedAtTheDropWithTheReason) {
    auto alerts = std::make_shared<ScriptedAlertPresenter>();
    AlertPresenter::setCurrent(alerts);
    QFile psd(folder.filePath(QStringLiteral("scan.psd")));
    ASSERT_TRUE(psd.open(QIODevice::WriteOnly));
    psd.write(QByteArray("8BPS\0\1\0\0\0\0\0\0\0\3", 14) + QByteArray(64, '\0'));
    psd.close();
    const QUrl scan = file(QStringLiteral("scan.psd"));

    make(scenesNamed({QStringLiteral("One")}));
    dropFilesIntoScene({scan, picture, text}, sceneSlice(scenes, list().selectedScene()));
    EXPECT_EQ(alerts->shownCount(), 0u) << "not inside the drop";
    settle();
    EXPECT_EQ(namesOf(list().scenes.front().streams).mid(1), QStringList{QStringLiteral("still.png")});
    ASSERT_EQ(alerts->shownCount(), 1u) << "the text file is skipped without a word, the picture is not";
    const Alert told = alerts->shown().front().alert;
    EXPECT_TRUE(told.informativeText.contains(QStringLiteral("\"scan.psd\""))) << told.informativeText.toStdString();
    EXPECT_TRUE(told.informativeText.contains(QStringLiteral("Photoshop"))) << told.informativeText.toStdString();

    dropFilesAsNewScene({scan, scan});
    settle();
    ASSERT_EQ(alerts->shownCount(), 2u) << "one alert per drop";
    EXPECT_TRUE(alerts->shown().back().alert.messageText.startsWith(QStringLiteral("2 pictures")));
    EXPECT_TRUE(list().scenes.back().streams.empty());
    AlertPresenter::setCurrent(nullptr);
}

TEST_F(UnusualDrops, AFileOfAnotherHostIsNeitherAnInputNorCounted) {
    struct Case {
        const char* name;
        QList<QUrl> files;
        QStringList inputs; // of the scene dropped on, and of the new scene
    };
    const QUrl remote(QStringLiteral("file://otherhost") + picture.path());
    const QUrl here(QStringLiteral("file://localhost") + picture.path());
    const Case cases[] = {
        {"another host's file alone", {remote}, {}},
        {"beside a local one", {remote, picture}, {QStringLiteral("still.png")}},
        {"this host named", {here}, {QStringLiteral("still.png")}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        make(scenesNamed({QStringLiteral("One")}));
        dropFilesIntoScene(row.files, sceneSlice(scenes, list().selectedScene()));
        dropFilesAsNewScene(row.files);
        settle();
        EXPECT_EQ(namesOf(list().scenes.front().streams).mid(1), row.inputs);
        ASSERT_EQ(list().scenes.size(), 2u);
        EXPECT_EQ(list().scenes.back().name, newSceneNameFor(row.inputs.size()));
        EXPECT_EQ(namesOf(list().scenes.back().streams), row.inputs);
    }
}

TEST_F(UnusualDrops, ASceneButtonShowsItsNameOnOneLineCutShortWhenLong) {
    struct Case {
        const char* what;
        QString name;
        QString shownStart; // the title as drawn ("&&" drawn as "&") starts so
    };
    const Case cases[] = {
        {"enormous", QString(32768, QLatin1Char('W')), QStringLiteral("WWW")},
        {"line breaks", QStringLiteral("two\nlines\r\nhere"), QStringLiteral("two lines here")},
        {"a tab and an ampersand", QStringLiteral("R&D\tdesk"), QStringLiteral("R&D desk")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        make(scenesNamed({QStringLiteral("Plain"), row.name}));
        QWidget window;
        auto* selector = new SceneSelector(scenes, &window);
        window.show();
        settle();
        const std::vector<QPushButton*> buttons = selector->sceneButtons();
        ASSERT_EQ(buttons.size(), 2u);
        const QString drawn = buttons[1]->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
        EXPECT_TRUE(drawn.startsWith(row.shownStart)) << drawn.left(40).toStdString();
        EXPECT_LE(drawn.size(), row.name.size());
        // One line, as tall as any other, and no wider than a screen's share.
        EXPECT_EQ(buttons[1]->sizeHint().height(), buttons[0]->sizeHint().height());
        EXPECT_LT(selector->minimumSizeHint().width(), 800);
    }
}

} // namespace
} // namespace scene_tests

// The scene editor against what drops and devices bring in quantity or in odd forms: many files in one drop, device
// names with tabs and line breaks, devices that come and go while the menu is in use.
#include "SceneEditorFixture.h"

#include "app/Views/Scene/AddInputToSceneButton.h"
#include "app/Views/Scene/SceneDropHandlers.h"
#include "app/Views/Scene/StreamRow.h"

#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QTest>

namespace scene_editor_tests {
namespace {

using UnusualInputs = SceneEditorFixture;

TEST_F(UnusualInputs, FilesAppendedByADropLeaveTheRowsShownBeforeInPlace) {
    installDropHandlers();
    makeEditor();
    const QString picture = folder.filePath(QStringLiteral("p.png"));
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    // Each file is its own append: rows remade on each would make a drop of n files build n*n of them.
    QList<QUrl> files;
    for (int i = 0; i < 40; ++i) {
        const QString link = folder.filePath(QStringLiteral("p%1.png").arg(i));
        ASSERT_TRUE(QFile::link(picture, link));
        files.append(QUrl::fromLocalFile(link));
    }
    std::vector<QPointer<StreamRow>> before;
    for (int i = 0; i < 3; ++i)
        before.emplace_back(editor->row(i));

    dropFilesIntoScene(files, sceneSlice(scenes, scenes->state().selectedScene()));
    QApplication::processEvents();

    ASSERT_EQ(selectedScene().streams.size(), 43u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(before[std::size_t(i)]) << i;
        EXPECT_EQ(editor->row(i), before[std::size_t(i)].data()) << i;
    }
    for (int i = 3; i < 43; ++i) {
        ASSERT_NE(editor->row(i), nullptr) << i;
        EXPECT_EQ(editor->row(i)->stream()->id(), selectedScene().streams[std::size_t(i)]->id()) << i;
    }
    // Rows of another order are made for it.
    editor->removeStreamFromCurrentScene(selectedScene().streams.front()->id());
    QApplication::processEvents();
    ASSERT_NE(editor->row(0), nullptr);
    EXPECT_EQ(editor->row(0)->stream()->id(), selectedScene().streams.front()->id());
}

TEST_F(UnusualInputs, ADeviceNameIsOneMenuTitleWithNoShortcutColumn) {
    registry->add(platform::FakeCaptureDeviceRegistry::camera("odd", "Cam\tera\nX\r\nY"));
    makeEditor();
    QMenu* menu = editor->addButton()->entries();
    menu->popup(QPoint(0, 0));
    QApplication::processEvents();
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Cam era X Y"));
    menu->hide();
}

TEST_F(UnusualInputs, DevicesThatComeAndGoWhileTheMenuIsInUseLeaveItWhole) {
    registry->add(platform::FakeCaptureDeviceRegistry::camera("cam", "Webcam"));
    makeEditor();
    // The window picker's answer comes while the devices change under the entry being triggered.
    InputPickers::shared().showWindowPicker = [this](const QString&, InputPickers::WindowHandler) {
        registry->remove(QStringLiteral("cam"));
        registry->add(platform::FakeCaptureDeviceRegistry::camera("cam2", "Other"));
    };
    QMenu* menu = editor->addButton()->entries();
    menu->popup(QPoint(0, 0));
    QApplication::processEvents();
    QAction* window = nullptr;
    for (QAction* entry : menu->actions())
        if (entry->text().startsWith(QStringLiteral("Application window")))
            window = entry;
    ASSERT_NE(window, nullptr);
    menu->setActiveAction(window);
    QTest::keyClick(menu, Qt::Key_Return);
    QApplication::processEvents();
    clock.settle();

    QStringList titles;
    for (QAction* entry : menu->actions())
        titles << entry->text();
    EXPECT_TRUE(titles.contains(QStringLiteral("Other"))) << titles.join(u'|').toStdString();
    EXPECT_FALSE(titles.contains(QStringLiteral("Webcam")));
    menu->hide();
}

} // namespace
} // namespace scene_editor_tests

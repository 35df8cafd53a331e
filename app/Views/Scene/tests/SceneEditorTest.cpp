// The scene editor over a real store: adding inputs (refused when the scene shows their source already), removing
// them with the button and the keys, the list's selection and moves, the header, the placeholder without a scene,
// and dropped files.

#include "app/Views/Scene/tests/SceneEditorFixture.h"

#include "app/Logging/AppLogging.h"
#include "app/Views/Helpers/EditableText.h"
#include "app/Views/Helpers/WrappedColorWell.h"
#include "app/Views/Scene/AddInputToSceneButton.h"
#include "app/Views/Scene/ListDropOutline.h"
#include "app/Views/Scene/SceneDropHandlers.h"
#include "app/Views/Scene/StreamRow.h"
#include "app/Views/Workspace/WorkspaceSlots.h"

#include "MBWShared2/Bookmarks/BookmarkedURL.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "MBWVideo2/Model/Streams/AppStream.h"
#include "MBWVideo2/Model/Streams/ResizeParams.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"

#include "testing/ChannelLogCapture.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QTest>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace scene_editor_tests {
namespace {

using platform::FakeCaptureDeviceRegistry;

// Compared with both the message the editor keeps and the text of its alert, so the two cannot
// drift apart.
const QString kRefusal =
    QStringLiteral("Cannot add this item to the scene. There is already an item of this type in the scene");

// Gives an id the form it has in the store's log lines: QUuid writes lower case in braces, the log
// has upper case without them.
std::string upper(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper().toStdString(); }

class SceneEditor : public SceneEditorFixture {
protected:
    // Makes an empty file and returns its full path. The file is closed when `file` goes out of
    // scope, so it exists on disk by the time a URL to it is used.
    QString writeFile(const QString& name) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName();
    }
    // The list takes the keyboard in an active window, as when the user clicked into it.
    void focusList() {
        editor->activateWindow();
        // A failed ASSERT leaves only this helper, not the test that called it. Without an active
        // window the list could not become the focus widget, and the last check here would fail.
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
        editor->inputsList()->setFocus();
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), editor->inputsList());
    }
    // Sends the key straight to the list, then settles the virtual clock so that the change has
    // reached store and rows before the caller looks.
    void press(Qt::Key key) {
        QTest::keyClick(editor->inputsList(), key);
        clock.settle();
    }
    // How far the icon of a row, as the list draws it, stands out from the background.
    double inkOf(int row) const {
        QWidget* viewport = editor->inputsList()->viewport();
        // Grabs the list as it is painted, so what is measured includes the dimming of the row.
        // The fixed format gives plain RGB values whatever the screen uses.
        const QImage drawn = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QLabel* icon = editor->row(row)->icon();
        // Widget positions are in logical pixels and the grabbed image is in device pixels. At a
        // ratio of 2, an icon at (4, 6) starts at (8, 12) in the image.
        const QRect area(icon->mapTo(viewport, QPoint(0, 0)) * viewport->devicePixelRatioF(),
                         icon->size() * viewport->devicePixelRatioF());
        // Taken close to the bottom right corner, which has to be free of rows and highlight, or
        // the sums would be measured against the wrong grey.
        const QRgb background = drawn.pixel(drawn.width() - 2, drawn.height() - 2);
        double ink = 0;
        // QRect::bottom() and right() name the last row and column inside the rectangle, hence <=
        // in both loops.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb p = drawn.pixel(x, y);
                // Adds up how far each pixel is from the background. On a background of 255, a
                // pixel of grey 55 adds 200; drawn at half opacity it becomes about 155 and adds
                // 100, so dimming shows as a smaller sum.
                ink += std::abs(qGray(p) - qGray(background));
            }
        return ink;
    }
    // In viewport coordinates, as the mouse events sent to the viewport need them.
    QPoint centreOfRow(int row) const {
        return editor->inputsList()->visualRect(editor->inputsList()->model()->index(row, 0)).center();
    }
};

// ---- Adding

TEST_F(SceneEditor, AnInputWhoseSourceTheSceneShowsIsRefusedWithTheAlertButTheSameWindowMayComeTwice) {
    const QString movie = writeFile(QStringLiteral("clip.mov"));
    const QString picture = writeFile(QStringLiteral("picture.png"));
    const AVCaptureDevicePtr camera = registry->add(FakeCaptureDeviceRegistry::camera("cam", "Webcam"));
    // Points at the same file as the movie case, which is already in the scene by then. The
    // application's first add must still be accepted, so sharing a file with another kind of input
    // is no ground for refusal.
    const ApplicationDescription app(std::make_shared<BookmarkedURL>(QUrl::fromLocalFile(movie)),
                                     QStringLiteral("viewer.desktop"));
    const WindowDescriptor window(QStringLiteral("Editor"), QStringLiteral("notes"),
                                  WindowMatchMode::byAppNamePartialAndWindowTitlePartial);
    struct Case {
        const char* what;
        // Called twice per row, so the second add brings a new object. A refusal therefore rests
        // on what the input shows and not on it being the same object.
        std::function<StreamRef()> make;
        bool secondRefused;
    };
    const std::vector<Case> cases{
        {"a screen",
         [] { return std::make_shared<AVFScreenStream>(QStringLiteral("Main"), factory_test::screen(7, "Main")); },
         true},
        {"a movie", [&] { return std::make_shared<AVFURLAssetStream>("clip.mov", QUrl::fromLocalFile(movie)); }, true},
        {"a picture", [&] { return std::make_shared<StaticImageStream>(QUrl::fromLocalFile(picture)); }, true},
        {"a camera",
         [&] { return std::make_shared<AVFVideoCaptureDeviceStream>(camera, StreamFactoryFlags::externalCamera); },
         true},
        {"an application on a file", [&] { return std::make_shared<AppStream>("Viewer", app, window); }, true},
        // A window input is its own source: the same window twice is two inputs.
        {"the same window", [&] { return std::make_shared<WindowStream>("Editor", window); }, false},
    };
    makeEditor();
    // The scene is not reset between rows and keeps growing, so both counts are taken anew for
    // each.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t inputs = selectedScene().streams.size();
        const std::size_t steps = undoSteps();

        editor->addStreamToScene(c.make());
        ASSERT_EQ(selectedScene().streams.size(), inputs + 1);
        EXPECT_EQ(undoSteps(), steps + 1);
        EXPECT_FALSE(editor->showErrorMessage());

        editor->addStreamToScene(c.make());
        if (c.secondRefused) {
            EXPECT_EQ(selectedScene().streams.size(), inputs + 1);
            // A refused input must leave no trace in the undo history either.
            EXPECT_EQ(undoSteps(), steps + 1);
            EXPECT_TRUE(editor->showErrorMessage());
            EXPECT_EQ(editor->errorMessage(), kRefusal);
            // The alert is asserted before it is used, as the next lines call it through the
            // pointer.
            ASSERT_NE(editor->errorAlert(), nullptr);
            EXPECT_TRUE(editor->errorAlert()->isVisible());
            EXPECT_EQ(editor->errorAlert()->text(), kRefusal);
            EXPECT_EQ(editor->errorAlert()->textFormat(), Qt::PlainText);
            // Closing the alert also has to clear the error flag; the next row expects it to be
            // off after its first add.
            closeAlerts();
            EXPECT_FALSE(editor->showErrorMessage());
            EXPECT_EQ(editor->errorMessage(), kRefusal) << "the message stays until the next refusal";
        } else {
            EXPECT_EQ(selectedScene().streams.size(), inputs + 2);
            EXPECT_EQ(undoSteps(), steps + 2);
            EXPECT_FALSE(editor->showErrorMessage());
        }
    }
}

TEST_F(SceneEditor, ANewInputIsAppendedSelectedAndPlacedForTheOutputFrameAsOneNewStreamStep) {
    // Captures the store's channel alone, so the check below can demand exactly one line for an
    // add.
    testing_support::ChannelLogCapture log{{{&AppLogging::store, &AppLogging::setStore}}};
    makeEditor();
    for (const QSizeF canvas : {QSizeF(1920, 1080), QSizeF(1280, 720)}) {
        SCOPED_TRACE(canvas.width());
        // Sent before the counts are taken, so that changing the frame size cannot be mistaken for
        // part of the add.
        settings->dispatch(VideoRecordingActions::SetTargetFrameSize{canvas});
        log.clear();
        const auto added = std::make_shared<WindowStream>(QStringLiteral("Editor"));
        added->setSize(QSizeF(800, 600));
        // A twin that is never added. It has the same size and is placed by the model's own rule
        // for this canvas, so the test checks that the editor applies that rule to the current
        // frame size without writing out any scale or offset.
        const auto expected = std::make_shared<WindowStream>(QStringLiteral("Expected"));
        expected->setSize(QSizeF(800, 600));
        expected->resetScaleAndPositionUsing(ResizeParams::defaultResizeAndReposition(canvas));
        const std::vector<QString> before = inputNames();
        const std::size_t steps = undoSteps();

        editor->addStreamToScene(added);
        const Scene scene = selectedScene();
        ASSERT_EQ(scene.streams.size(), before.size() + 1);
        const StreamRef last = scene.streams.back();
        EXPECT_EQ(last->id(), added->id());
        EXPECT_EQ(scene.selectedStreamID, added->id());
        EXPECT_EQ(last->scale(), expected->scale());
        EXPECT_EQ(last->offset(), expected->offset());
        EXPECT_EQ(undoSteps(), steps + 1);
        EXPECT_EQ(undoName(), QStringLiteral("New Stream"));
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Adding new input to scene: One"});
        // The list follows: the new row, last and selected.
        ASSERT_NE(editor->row(int(before.size())), nullptr);
        // Rows count from 0, so the number of inputs before the add is the index of the new row: 3
        // in the first round. Redo leaves that input in place, so it is 4 in the second.
        EXPECT_EQ(editor->row(int(before.size()))->stream()->id(), added->id());
        // value(0) gives an invalid index, whose row is -1, when nothing is selected, so the check
        // fails cleanly instead of reading past an empty list.
        EXPECT_EQ(editor->inputsList()->selectionModel()->selectedIndexes().value(0).row(), int(before.size()));

        store->undoManager()->undo();
        clock.settle();
        EXPECT_EQ(inputNames(), before);
        store->undoManager()->redo();
        clock.settle();
        // The redone input must carry the id it was added with, not be a fresh copy under a new
        // one.
        EXPECT_EQ(selectedScene().streams.back()->id(), added->id());
    }
}

// ---- Removing

TEST_F(SceneEditor, RemovingTheSelectedInputLeavesAValidSelectionAndOneStepEach) {
    // Both channels go into one capture in the order written, which lets the test check that the
    // key's line comes before that of the store.
    testing_support::ChannelLogCapture log{{{&AppLogging::store, &AppLogging::setStore},
                                            {&AppLogging::deleteKey, &AppLogging::setDeleteKey}}};
    makeEditor();
    focusList();
    struct Case {
        const char* what;
        StreamRef select;
        std::function<void()> remove;
        std::vector<QString> left;
        std::optional<QString> selectedAfter;
        bool deleteLine;
    };
    const auto button = [&] { editor->removeButton()->click(); };
    // Each row starts from what the one before it left: a, b, c, then a, c, then c. Removing b
    // selects a, the input before it; removing a, which has none before it, selects c, now the
    // first; removing c leaves no selection.
    const std::vector<Case> cases{
        {"the second of three, by the button", b, button, {"a", "c"}, QStringLiteral("a"), false},
        {"the first of two, by Delete", a, [&] { press(Qt::Key_Delete); }, {"c"}, QStringLiteral("c"), true},
        {"the only one, by Backspace", c, [&] { press(Qt::Key_Backspace); }, {}, std::nullopt, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        select(row.select);
        // Cleared after the selection is made, so only lines written by the removal are compared.
        log.clear();
        const std::size_t steps = undoSteps();
        row.remove();
        EXPECT_EQ(inputNames(), row.left);
        const Scene scene = selectedScene();
        const StreamRef selected = scene[scene.selectedStreamID];
        EXPECT_EQ(selected ? std::optional<QString>(selected->name()) : std::nullopt, row.selectedAfter);
        EXPECT_EQ(undoSteps(), steps + 1);
        EXPECT_EQ(undoName(), QStringLiteral("Remove Stream"));
        std::vector<std::string> lines;
        // The keys pass through the delete action, which writes a line of its own first; the
        // button goes straight to the removal.
        if (row.deleteLine)
            lines.push_back("SingleSceneEditor: delete: (for a stream)");
        lines.push_back("Dispatch remove to: One. Removing: " + upper(row.select->id()));
        EXPECT_EQ(log.texts(), lines);
        // The list shows what is left, and the selection that is left.
        EXPECT_EQ(editor->inputsList()->model()->rowCount(), int(row.left.size()));
        EXPECT_EQ(editor->inputsList()->selectionModel()->hasSelection(), row.selectedAfter.has_value());
    }
    // Three removals were one step each, so three undos must bring back all three inputs in their
    // old order.
    for (int i = 0; i < 3; ++i)
        store->undoManager()->undo();
    clock.settle();
    EXPECT_EQ(inputNames(), (std::vector<QString>{"a", "b", "c"}));
}

TEST_F(SceneEditor, WithNothingSelectedDeleteDoesNothingAndTheButtonOnlySaysSo) {
    // The `ui` channel is captured too, so silence after the keys means that none of the three
    // wrote anything.
    testing_support::ChannelLogCapture log{{{&AppLogging::store, &AppLogging::setStore},
                                            {&AppLogging::deleteKey, &AppLogging::setDeleteKey},
                                            {&AppLogging::ui, &AppLogging::setUi}}};
    makeEditor();
    focusList();
    selectNothing();
    log.clear();
    const WorldState state = store->state();
    const std::size_t steps = undoSteps();

    // With no selection the keys must do nothing at all, not even log. The button below differs:
    // it writes one line and still leaves state and history alone.
    press(Qt::Key_Delete);
    press(Qt::Key_Backspace);
    EXPECT_EQ(store->state(), state);
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_TRUE(log.texts().empty());

    editor->removeButton()->click();
    EXPECT_EQ(store->state(), state);
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Nothing selected..."});
}

// ---- The list

TEST_F(SceneEditor, ClicksSelectInputsAndEmptySpaceClearsTheSelectionWithoutUndoSteps) {
    makeEditor();
    const std::size_t steps = undoSteps();
    QListView* list = editor->inputsList();
    struct Case {
        const char* what;
        QPoint at;
        std::optional<QUuid> selected;
    };
    // The first input is selected at the start, so the third is clicked first and every click has
    // to change the selection. The last point lies 5 pixels above the viewport's bottom edge,
    // below the three rows.
    const std::vector<Case> cases{
        {"the third row", centreOfRow(2), c->id()},
        {"the first row", centreOfRow(0), a->id()},
        {"below the rows", QPoint(10, list->viewport()->height() - 5), std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.at);
        clock.settle();
        EXPECT_EQ(selectedScene().selectedStreamID, row.selected);
    }
    // Selecting goes through the store like any other change, but only named actions are undoable
    // here, so the three clicks may not add a step.
    EXPECT_EQ(undoSteps(), steps);
}

TEST_F(SceneEditor, RowsDraggedToAnotherPlaceMoveAsOneMoveStreamStep) {
    makeEditor();
    const std::size_t steps = undoSteps();
    // What the list does with the first row dropped below the third.
    ASSERT_TRUE(editor->inputsList()->model()->moveRows(QModelIndex(), 0, 1, QModelIndex(), 3));
    // The model counts the target row before the moved one is taken out, so 3 means after the
    // third row. Once a has left row 0, it ends up in row 2.
    EXPECT_EQ(inputNames(), (std::vector<QString>{"b", "c", "a"}));
    EXPECT_EQ(undoSteps(), steps + 1);
    EXPECT_EQ(undoName(), QStringLiteral("Move Stream"));
    EXPECT_EQ(editor->row(2)->stream()->id(), a->id());
    store->undoManager()->undo();
    clock.settle();
    EXPECT_EQ(inputNames(), (std::vector<QString>{"a", "b", "c"}));
}

TEST_F(SceneEditor, ARowDimsWhileItsInputIsDisconnectedAndRecoversByItself) {
    makeEditor();
    selectNothing(); // no highlight behind the rows compared
    struct Case {
        const char* what;
        bool connected;
        double opacity;
    };
    // The order matters: the second round has to undo the dimming of the first on the same row
    // object, without a new editor.
    for (const Case& row : std::vector<Case>{{"unplugged", false, 0.5}, {"back", true, 1.0}}) {
        SCOPED_TRACE(row.what);
        // As the device monitor reports it: no undo step, no user action.
        store->dispatch(*store->worldAction(b, StreamActions::SetConnected{row.connected}));
        clock.settle();
        EXPECT_DOUBLE_EQ(editor->row(1)->opacity(), row.opacity);
        // The neighbouring row must stay at full strength, so the dimming belongs to one input and
        // not to the list.
        EXPECT_DOUBLE_EQ(editor->row(0)->opacity(), 1.0);
        // As drawn: the second row's icon (the same picture as the first's) is paler while dimmed, and as strong
        // as the first once back.
        QApplication::processEvents();
        // The first row's icon serves as the measure, which keeps the theme's colours out of the
        // result. Half opacity should give a ratio near 0.5, well under the limit of 0.8, and full
        // opacity one near 1.
        const double ratio = inkOf(1) / inkOf(0);
        if (row.connected) {
            EXPECT_NEAR(ratio, 1.0, 0.05);
        } else {
            EXPECT_LT(ratio, 0.8);
        }
    }
}

TEST_F(SceneEditor, ARowShowsItsNameOnOneLineAndIsNotDimmedOnceItsInputLeftTheScene) {
    const auto gone = std::make_shared<WindowStream>(QStringLiteral("gone"));
    // Disconnected but never added to the scene. A row in the scene would show 0.5 for this, so
    // the full opacity below comes from the input not being found there.
    gone->setConnected(false);
    const auto sceneSliceNow = sceneSlice(scenes, scenes->state().selectedScene());
    StreamRow notInScene(sceneSliceNow, gone);
    EXPECT_DOUBLE_EQ(notInScene.opacity(), 1.0);

    // Tests both ways a name can be too much for a row: 200 characters are too wide for 200
    // pixels, and the line break would add a second line.
    const auto longName = std::make_shared<WindowStream>(QString(200, QLatin1Char('x')) + QStringLiteral("\nsecond"));
    StreamRow cut(sceneSliceNow, longName);
    cut.resize(200, 40);
    cut.show();
    // The row has to be shown and laid out first, because the text is cut to the width the label
    // really gets.
    QApplication::processEvents();
    EXPECT_FALSE(cut.name()->text().contains(QLatin1Char('\n')));
    EXPECT_LT(cut.name()->text().size(), 200);
    // The character is the ellipsis, which tells the reader that the name goes on.
    EXPECT_TRUE(cut.name()->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(cut.name()->textFormat(), Qt::PlainText);

    // An empty name must not be replaced by some other text, and the row keeps its icon.
    StreamRow nameless(sceneSliceNow, std::make_shared<WindowStream>(QString()));
    EXPECT_TRUE(nameless.name()->text().isEmpty());
    EXPECT_FALSE(nameless.icon()->pixmap().isNull());
}

TEST_F(SceneEditor, EachKindOfInputHasItsIcon) {
    const QString picture = writeFile(QStringLiteral("p.png"));
    struct Case {
        const char* what;
        StreamRef stream;
        bool ownIcon; // else the computer picture
    };
    const std::vector<Case> cases{
        {"screen", std::make_shared<AVFScreenStream>(QStringLiteral("s")), true},
        {"camera", std::make_shared<AVFVideoCaptureDeviceStream>(QStringLiteral("c")), true},
        {"picture", std::make_shared<StaticImageStream>(QUrl::fromLocalFile(picture)), true},
        {"movie", std::make_shared<AVFURLAssetStream>(QStringLiteral("m")), true},
        {"microphone", std::make_shared<AVFAudioCaptureDeviceStream>(QStringLiteral("mic")), true},
        {"window", std::make_shared<WindowStream>(QStringLiteral("w")), false},
        {"application", std::make_shared<AppStream>(QStringLiteral("a")), false},
    };
    // A window input has no icon of its own, so its picture serves as the reference for what the
    // others must differ from or equal.
    const QImage computer = std::make_shared<WindowStream>(QStringLiteral("x"))->imageForStream();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const QImage icon = row.stream->imageForStream();
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon == computer, !row.ownIcon);
    }
    // Each kind with an icon of its own is told apart by it: a movie is no microphone, nor a still.
    for (std::size_t a = 0; a < cases.size(); ++a) {
        // Starting at a + 1 compares each pair once and never an icon with itself. Five kinds have
        // their own icon, which makes ten pairs.
        for (std::size_t b = a + 1; b < cases.size(); ++b) {
            if (cases[a].ownIcon && cases[b].ownIcon) {
                EXPECT_NE(cases[a].stream->imageForStream(), cases[b].stream->imageForStream())
                    << cases[a].what << " and " << cases[b].what;
            }
        }
    }
}

// ---- Header, placeholder, colour

TEST_F(SceneEditor, WithoutASceneItSaysNothingSelectedAndHeaderAndFooterAreDisabled) {
    scenes->dispatch(SceneListActions::DeselectAll{});
    // The editor is then made through the workspace's slot and not by the fixture's makeEditor(),
    // so this also tests what installing it puts there.
    installSingleSceneEditor();
    QWidget* made = WorkspaceSlots::shared().singleSceneEditor(sceneSlice(scenes, std::nullopt), settings, nullptr);
    // The fixture's pointer takes ownership, so TearDown() deletes this editor like any other. A
    // widget of another type would give null here and stop at the next line.
    editor.reset(qobject_cast<SingleSceneEditor*>(made));
    ASSERT_NE(editor, nullptr);
    editor->show();
    QApplication::processEvents();

    EXPECT_TRUE(editor->placeholder()->isVisible());
    EXPECT_EQ(editor->placeholder()->text(), QStringLiteral("Nothing selected"));
    EXPECT_GT(editor->placeholder()->font().pointSizeF(), QApplication::font().pointSizeF());
    EXPECT_FALSE(editor->inputsList()->isVisible());
    // Without a scene there is no name field at all, not a disabled one, so callers must check the
    // pointer.
    EXPECT_EQ(editor->nameField(), nullptr);
    EXPECT_FALSE(editor->colourWell()->isEnabled());
    EXPECT_FALSE(editor->addButton()->isEnabled());
    EXPECT_FALSE(editor->removeButton()->isEnabled());
}

TEST_F(SceneEditor, TheNameIsWrittenOnEveryKeystrokeWithoutUndoStepsAndEscapePutsItBack) {
    makeEditor();
    EditableText* name = editor->nameField();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->shownText()->text(), QStringLiteral("One"));
    int published = 0;
    // Declared after the counter, so it is destroyed before it and the subscription cannot count
    // into a variable that is gone.
    platform::CancellableSet counting;
    scenes->statePublisher().sink([&](const SceneList&) { ++published; }).store(counting);
    // Subscribing may itself deliver the current value; starting again from zero leaves only the
    // changes made by typing.
    published = 0;
    const std::size_t steps = undoSteps();

    QTest::mouseClick(name->shownText(), Qt::LeftButton);
    ASSERT_TRUE(name->isEditing());
    name->field()->selectAll();
    QTest::keyClick(name->field(), Qt::Key_Delete);
    EXPECT_EQ(selectedScene().name, QString()) << "an empty name is taken";
    QTest::keyClicks(name->field(), QStringLiteral("Intro"));
    EXPECT_EQ(selectedScene().name, QStringLiteral("Intro"));
    // One for the Delete that empties the field and five for the letters of "Intro".
    EXPECT_EQ(published, 6) << "one change per keystroke";
    // Every keystroke is already in the store by now, so Escape has to write the old name back and
    // not merely close the field.
    QTest::keyClick(name->field(), Qt::Key_Escape);
    EXPECT_EQ(selectedScene().name, QStringLiteral("One"));
    EXPECT_EQ(undoSteps(), steps);
}

// The header shows a scene's name whole up to a usual length, however narrow its pane was made (the pane widens
// for it); a longer name is cut with its whole text in the tooltip, and asks no more room than a usual one.
TEST_F(SceneEditor, TheHeaderShowsAUsualNameWholeAndCutsOnlyALongerOne) {
    makeEditor();
    const auto rename = [&](const QString& name) {
        scenes->dispatch(SceneListActions::SceneAction{selectedScene(), SceneActions::ChangeName{name}});
        // One pass of layout can queue another, so several turns of the event loop run before the
        // width is tried.
        for (int turn = 0; turn < 5; ++turn)
            QApplication::processEvents();
        // Qt does not make a widget smaller than its minimum size, so the width left after asking
        // for 120 is the room the header insists on. The test reads it from there.
        editor->resize(120, editor->height()); // narrower than any pane
        QApplication::processEvents();
    };
    rename(QStringLiteral("Scene 5 - Placeholder 1"));
    EditableText* name = editor->nameField();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->shownLine(), QStringLiteral("Scene 5 - Placeholder 1"));
    const int usualRoom = editor->width();

    const QString longName = QStringLiteral("Scene 5 - Placeholder for the second half of the afternoon talk");
    rename(longName);
    EXPECT_NE(name->shownLine(), longName);
    EXPECT_TRUE(name->shownLine().endsWith(QChar(0x2026))) << name->shownLine().toStdString();
    EXPECT_EQ(name->shownText()->toolTip(), longName);
    // The long name has 63 characters and the usual one 23, so showing it whole would take about
    // 40 more. An allowance of 12 average characters passes small differences in glyph width but
    // not that.
    EXPECT_LT(editor->width(), usualRoom + name->fontMetrics().averageCharWidth() * 12) << "no room for all of it";
}

TEST_F(SceneEditor, APickedColourGoesToTheSelectedSceneWithoutAnUndoStep) {
    makeEditor();
    const std::size_t steps = undoSteps();
    editor->colourWell()->userPicked(QColor(10, 200, 30));
    // The pick reaches the scene by way of the main queue, so without draining it the colour would
    // still be the old one.
    platform::DispatchQueue::drainMain();
    clock.settle();
    EXPECT_EQ(selectedScene().color, QColor(10, 200, 30));
    EXPECT_EQ(editor->colourWell()->color(), QColor(10, 200, 30));
    EXPECT_EQ(undoSteps(), steps);
}

// ---- Dropped files

TEST_F(SceneEditor, FilesDroppedOnTheListBecomeInputsOfTheSceneAndLightTheOutlineWhileOver) {
    // Replaces the recording handlers that SetUp() put in place, so that a drop really changes the
    // store. TearDown() puts the saved ones back.
    installDropHandlers();
    makeEditor();
    QWidget* target = editor->inputsList()->viewport();
    const ListDropOutline* outline = editor->dropOutline();
    ASSERT_NE(outline, nullptr);
    struct Case {
        const char* what;
        QList<QUrl> urls;
        bool taken;
        int added;
    };
    const std::vector<Case> cases{
        {"a movie", {QUrl::fromLocalFile(writeFile(QStringLiteral("drop.mov")))}, true, 1},
        {"a web address", {QUrl(QStringLiteral("http://example.com/a.mov"))}, false, 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const std::size_t before = selectedScene().streams.size();
        // Lives for the whole round because both events below only point to it.
        QMimeData data;
        data.setUrls(row.urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(target, &enter);
        EXPECT_EQ(enter.isAccepted(), row.taken);
        EXPECT_EQ(editor->dropActive(), row.taken);
        clock.advance(ListDropOutline::kFade);
        EXPECT_DOUBLE_EQ(outline->outlineOpacity(), row.taken ? 1.0 : 0.0);
        // The drop is sent for the refused row as well: even then nothing may be added and the
        // outline must stay dark.
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(target, &drop);
        clock.settle();
        // No leave event is sent, so the drop itself has to end the hover.
        EXPECT_FALSE(editor->dropActive());
        clock.advance(ListDropOutline::kFade);
        EXPECT_DOUBLE_EQ(outline->outlineOpacity(), 0.0);
        EXPECT_EQ(selectedScene().streams.size(), before + std::size_t(row.added));
        if (row.added) {
            // The input is named after the file alone, without the folder it came from.
            EXPECT_EQ(selectedScene().streams.back()->name(), QStringLiteral("drop.mov"));
        }
    }
}

} // namespace
} // namespace scene_editor_tests

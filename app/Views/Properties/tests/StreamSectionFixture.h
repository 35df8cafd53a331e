#pragma once
// The stream section over a real store (only named actions undoable, as the application runs), with one scene that
// holds an input of every kind, and the application picker scripted by the test (the process's pickers are put back
// afterwards). The section sees the selected scene and its selected input as the properties pane gives them.

#include "app/Model/Store/tests/AppStoreFixture.h"
#include "app/Views/Properties/tests/StreamSectionSandbox.h"

#include "app/Model/Store/Slices.h"
#include "app/Views/Helpers/InputPickers.h"
#include "app/Views/Properties/PropertyRows.h"
#include "app/Views/Properties/StreamSection.h"

#include "MBWShared2/Bookmarks/BookmarkedURL.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "MBWVideo2/Model/Streams/AppStream.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <memory>
#include <vector>

namespace stream_section_tests {

using namespace mbw;

class StreamSectionFixture : public store_tests::AppStoreFixture {
protected:
    void SetUp() override {
        AppStoreFixture::SetUp();
        document = writeDocument(QStringLiteral("talk.txt"));
        window = std::make_shared<WindowStream>(
            QStringLiteral("Window"),
            WindowDescriptor(std::nullopt, QStringLiteral("Doc"), WindowMatchMode::byAppNameExactAndWindowTitlePartial));
        // Continuous on: a descriptor edit that rebuilt the descriptor from defaults would lose it.
        WindowDescriptor continuous = window->windowDescriptor();
        continuous.updateContinuously = true;
        window->setWindowDescriptor(continuous);
        app = std::make_shared<AppStream>(QStringLiteral("Slides"), description(document, kViewerID),
                                          WindowDescriptor(QStringLiteral("Viewer"), QStringLiteral("talk"),
                                                           WindowMatchMode::byAppNamePartialAndWindowTitlePartial));
        page = std::make_shared<URLStream>(QStringLiteral("Page"), description(document, kEditorID), WindowDescriptor());
        screen = std::make_shared<AVFScreenStream>(QStringLiteral("Screen"));
        camera = std::make_shared<AVFVideoCaptureDeviceStream>(QStringLiteral("Camera"));
        movie = std::make_shared<AVFURLAssetStream>(QStringLiteral("Movie"));
        picture = std::make_shared<StaticImageStream>(QStringLiteral("Picture"));
        microphone = std::make_shared<AVFAudioCaptureDeviceStream>(QStringLiteral("Microphone"));
        scene = Scene(QStringLiteral("Show"), {window, app, page, screen, camera, movie, picture, microphone});
        SceneList list;
        list.addScene(scene, true);
        store = makeStore(WorldState(list));
        store->setOnlyNamedActions(true);
        OveltaVidmixStore::setShared(store);
        scenes = sceneListSlice(store);
        InputPickers::shared() = InputPickers::cancelling();
    }

    void TearDown() override {
        sections.clear();
        InputPickers::shared() = savedPickers;
        QApplication::processEvents(); // widgets deleted later go now
        AppStoreFixture::TearDown();
    }

    QString writeDocument(const QString& name) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName();
    }

    static ApplicationDescription description(const QString& file, const QString& id) {
        return ApplicationDescription(std::make_shared<BookmarkedURL>(QUrl::fromLocalFile(file)), id);
    }

    // Selects the input in the scene, without an undo step (as a click in the scene editor does).
    void select(const StreamRef& input) {
        store->actionHandler()->dispatch(OveltaVidmixStore::worldAction(scene, SceneActions::Select{input->id()}));
    }

    // A section as the pane makes it: over the selected scene and a slice of its selected input, made now.
    StreamSection& makeSection() {
        auto shownScene = sceneSlice(scenes, scenes->state().selectedScene());
        sections.push_back(std::make_unique<StreamSection>(shownScene, selectedStreamSlice(shownScene)));
        sections.back()->resize(420, 600);
        sections.back()->show();
        return *sections.back();
    }
    StreamSection& sectionFor(const StreamRef& input) {
        select(input);
        return makeSection();
    }

    // The stored object of the input now (every change replaces it).
    template <typename Kind = BaseStreamImpl>
    std::shared_ptr<Kind> stored(const StreamRef& input) const {
        const auto shown = store->state().scenes.selectedScene();
        return shown ? std::dynamic_pointer_cast<Kind>((*shown)[input->id()]) : nullptr;
    }

    std::size_t undoSteps() const { return store->undoManager()->undoCount(); }

public:
    // The row of the given class whose title (see title()) is `text`.
    template <typename Row>
    static Row* row(QWidget& section, const QString& text) {
        for (Row* each : section.findChildren<Row*>())
            if (title(each) == text)
                return each;
        ADD_FAILURE() << "no row " << text.toStdString();
        return nullptr;
    }

    // What names a row for the person reading it: a toggle's title, else the text of its label cell.
    static QString title(QWidget* row) {
        if (auto* toggle = qobject_cast<SwitchProperty*>(row))
            return toggle->toggle()->text();
        if (auto* text = qobject_cast<StringProperty*>(row))
            return text->label()->text();
        if (auto* pick = qobject_cast<PickAppProperty*>(row))
            return pick->label()->text();
        const QLabel* valueText = nullptr;
        if (auto* number = qobject_cast<DoubleProperty*>(row))
            valueText = number->valueLabel();
        if (auto* file = qobject_cast<FilenameProperty*>(row))
            valueText = file->fileName();
        for (QLabel* label : row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (label != valueText)
                return label->text();
        return {};
    }

    // The visible rows, top to bottom, by title.
    static QStringList rowTitles(QWidget& section) {
        std::vector<QWidget*> rows;
        for (QWidget* each : section.findChildren<QWidget*>()) {
            const bool isRow = qobject_cast<StringProperty*>(each) || qobject_cast<FilenameProperty*>(each) ||
                               qobject_cast<DoubleProperty*>(each) || qobject_cast<SwitchProperty*>(each) ||
                               qobject_cast<PickAppProperty*>(each);
            if (isRow && each->isVisibleTo(&section))
                rows.push_back(each);
        }
        std::stable_sort(rows.begin(), rows.end(), [&section](QWidget* a, QWidget* b) {
            return a->mapTo(&section, QPoint()).y() < b->mapTo(&section, QPoint()).y();
        });
        QStringList titles;
        for (QWidget* each : rows)
            titles.append(title(each));
        return titles;
    }

protected:
    QString document;
    std::shared_ptr<WindowStream> window;
    std::shared_ptr<AppStream> app;
    std::shared_ptr<URLStream> page;
    StreamRef screen, camera, movie, picture, microphone;
    Scene scene;
    std::shared_ptr<OveltaVidmixStore> store;
    std::shared_ptr<SceneListSlice> scenes;
    std::vector<std::unique_ptr<StreamSection>> sections;

private:
    InputPickers savedPickers = InputPickers::shared();
};

} // namespace stream_section_tests

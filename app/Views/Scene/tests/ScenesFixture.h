/*
 * Gives tests a store they can drive and inspect without real time passing. SetUp writes the files
 * and installs the handlers; a test then calls make(), which fills `store` and `scenes`, and only
 * after that can it build views or use the helpers that read the store. Changes go in through the
 * store or the widgets, and settle() lets them reach the views before anything is compared.
 * TearDown releases the slice, the undo steps and the store in that order and puts the shared drop
 * handlers back, so a derived fixture must destroy its views first.
 */
#pragma once
// The application's store over a few scenes on a virtual clock, as at launch (only named actions are undoable),
// with the scene editors' drop handlers installed and a folder of files to drop: a real movie, PDF and picture, a
// text file and a folder.

#include "app/Model/Store/OveltaVidmixStore.h"
#include "testing/QtPrinters.h"
#include "app/Model/Store/Slices.h"
#include "app/Views/Helpers/DropDelegates.h"
#include "app/Views/Scene/SceneDropHandlers.h"

#include "MBWShared2/Logging/Logging.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Movie/testing/MediaFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>


namespace scene_tests {

using namespace mbw;
using namespace std::chrono_literals;

inline QStringList namesOf(const std::vector<StreamRef>& streams) {
    QStringList names;
    // A null stream still yields an entry, so the names keep the count and order of the streams.
    for (const StreamRef& stream : streams)
        names.append(stream ? stream->name() : QStringLiteral("<null>"));
    return names;
}

inline QStringList namesOf(const SceneList& list) {
    QStringList names;
    for (const Scene& scene : list.scenes)
        names.append(scene.name);
    return names;
}

// A drag's data holding these URLs.
inline std::unique_ptr<QMimeData> urlData(const QList<QUrl>& urls) {
    // The caller owns the data and must keep it alive while drag events use it, since they hold
    // only a raw pointer.
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

class ScenesFixture : public ::testing::Test {
public:
    // Set in the constructor, so logging is there before SetUp and lasts until TearDown is done.
    ScenesFixture() { Logging::setShared(std::make_shared<Logging>(std::nullopt)); }
    ~ScenesFixture() override { Logging::setShared(nullptr); }

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        makeFiles();
        installDropHandlers();
        clock.settle();
    }

    void TearDown() override {
        scenes.reset();
        settle();
        // The store is null if a test never called make() or SetUp failed, because TearDown runs
        // even then.
        if (store)
            store->undoManager()->removeAllActions();
        store = nullptr;
        OveltaVidmixStore::setShared(nullptr);
        // The handlers and the recorded drops are shared by the whole process; left alone they
        // would leak into the next test.
        DropHandlers::shared() = DropHandlers::recording();
        DropHandlers::lastDrops().clear();
        settle();
    }

    // Scenes of one window input each, the first selected.
    static WorldState scenesNamed(const QStringList& names) {
        SceneList list;
        // The stream gets the lower-case name: scene "One" holds a window stream made with "one".
        for (const QString& name : names)
            list.addScene(Scene(name, {std::make_shared<WindowStream>(name.toLower())}), false);
        return WorldState(list);
    }

    // The application's store over `state`, and its scene-list slice.
    void make(WorldState state) {
        // Undo steps hold their store: a store replaced here would live on.
        if (store)
            store->undoManager()->removeAllActions();
        store = OveltaVidmixStore::makeShared(std::move(state), false);
        store->setOnlyNamedActions(true);
        // The slice belongs to the store just made, so views must be built after make(), from this
        // new `scenes`.
        scenes = sceneListSlice(store);
        settle();
    }

    void settle() {
        // Clock work may post events and events may put work on the clock, hence a clock pass on
        // both sides. deleteLater() deletions are sent explicitly because processEvents() does not
        // deliver them when no event loop is running.
        clock.settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        clock.settle();
    }
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        settle();
    }

    SceneList list() const { return store->state().scenes; }
    // The first match wins when names repeat; an unknown name gives the empty scene, not a
    // failure.
    Scene sceneNamed(const QString& name) const {
        for (const Scene& scene : list().scenes)
            if (scene.name == name)
                return scene;
        return Scene::empty();
    }
    std::optional<QString> selectedName() const {
        const auto selected = list().selectedScene();
        return selected ? std::optional<QString>(selected->name) : std::nullopt;
    }
    QString undoName() const { return store->undoManager()->undoActionName(); }
    std::size_t undoCount() const { return store->undoManager()->undoCount(); }
    void undo() {
        store->undoManager()->undo();
        settle();
    }
    void redo() {
        store->undoManager()->redo();
        settle();
    }

    QUrl file(const QString& name) const { return QUrl::fromLocalFile(folder.filePath(name)); }
    // The files named by letters: Movie, Pdf, picture (Image), Text, Folder, Web address.
    QList<QUrl> filesFor(const char* letters) const {
        // The URLs come in the order of the letters, repeats included: "TM" gives the text file,
        // then the movie. Other letters are skipped.
        QList<QUrl> urls;
        for (const char* c = letters; *c; ++c) {
            switch (*c) {
            case 'M': urls.append(movie); break;
            case 'P': urls.append(pdf); break;
            case 'I': urls.append(picture); break;
            case 'T': urls.append(text); break;
            case 'F': urls.append(directory); break;
            case 'W': urls.append(web); break;
            }
        }
        return urls;
    }

    QTemporaryDir folder;
    // Declared before the store and the slice, so it is destroyed after them.
    platform::VirtualClock clock;
    std::shared_ptr<OveltaVidmixStore> store;
    std::shared_ptr<SceneListSlice> scenes;
    // The files to drop.
    QUrl movie, pdf, picture, text, directory;
    const QUrl web{QStringLiteral("http://example.org/clip.mov")};

private:
    void makeFiles() {
        movie = file(QStringLiteral("clip.mov"));
        platform::testing::writeGreyMovie(movie.toLocalFile(), QSize(64, 36), 3);
        pdf = file(QStringLiteral("slides.pdf"));
        {
            // The inner scope ends the painter and then the writer, which completes the PDF before
            // anything reads it.
            QPdfWriter writer(pdf.toLocalFile());
            QPainter painter(&writer);
            painter.drawText(100, 100, QStringLiteral("page"));
        }
        picture = file(QStringLiteral("still.png"));
        QImage image(16, 9, QImage::Format_ARGB32);
        image.fill(Qt::red);
        // A failed ASSERT leaves only makeFiles(), and SetUp carries on, but gtest then skips the
        // test body.
        ASSERT_TRUE(image.save(picture.toLocalFile()));
        text = file(QStringLiteral("notes.txt"));
        QFile notes(text.toLocalFile());
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("notes\n");
        notes.close();
        directory = file(QStringLiteral("takes"));
        ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("takes")));
    }
};

} // namespace scene_tests

#pragma once
// The stream subsection of the properties pane: the selected input's name and the rows its kind has (frame rate,
// autoplay, the application and file of an application input, the window matching of a window input). Every change
// is one stream action for the input shown.
//
//   auto* section = new StreamSection(scene, selectedStreamSlice(scene), pane);
//
// The section follows its slices: each published state re-reads every row, and a change of the input's kind swaps
// the kind panels. Rows keep their widgets while the kind stays, so a field being typed in keeps its focus.
//
// Main thread only.

#include "app/Model/Store/Slices.h"
#include "app/Model/Store/StoreBindings.h"

#include "MBWVideo2/Model/Streams/ApplicationDescription.h"

#include <QWidget>

#include <memory>

class QAbstractButton;
class QLabel;

namespace mbw {

class BaseStreamImpl;

class StreamSection : public QWidget {
    Q_OBJECT
public:
    StreamSection(std::shared_ptr<SceneSlice> scene, std::shared_ptr<StreamSlice> stream, QWidget* parent = nullptr);
    ~StreamSection() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---- The kind panels. Each is shown only for the inputs `appliesTo` accepts; refresh() reads the input the stream
// slice shows now again. Their rows write to the application store (OveltaVidmixStore::shared()), as one stream
// action for that input in the scene the scene slice shows, without an undo name.

// "FPS:", a slider over the wanted frame rate. Video inputs.
class FPSStreamProperties : public QWidget {
    Q_OBJECT
public:
    FPSStreamProperties(std::shared_ptr<SceneSlice> scene, std::shared_ptr<StreamSlice> stream,
                        QWidget* parent = nullptr);
    ~FPSStreamProperties() override;
    static bool appliesTo(const BaseStreamImpl& stream);
    void refresh();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "On scene change": whether a movie starts by itself. Movie-file inputs.
class VideoStreamProperties : public QWidget {
    Q_OBJECT
public:
    VideoStreamProperties(std::shared_ptr<SceneSlice> scene, std::shared_ptr<StreamSlice> stream,
                          QWidget* parent = nullptr);
    ~VideoStreamProperties() override;
    static bool appliesTo(const BaseStreamImpl& stream);
    void refresh();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "File:" (whose "Choose" opens the application picker), "With:", "Open on scene change", "Close when done".
// Application and web-page inputs.
class AppStreamProperties : public QWidget {
    Q_OBJECT
public:
    AppStreamProperties(std::shared_ptr<SceneSlice> scene, std::shared_ptr<StreamSlice> stream,
                        QWidget* parent = nullptr);
    ~AppStreamProperties() override;
    static bool appliesTo(const BaseStreamImpl& stream);
    void refresh();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "Match App:", "Match Window:", "Always search for match", "Highlight when capturing". Window inputs, application
// and web-page inputs included.
class WindowStreamProperties : public QWidget {
    Q_OBJECT
public:
    WindowStreamProperties(std::shared_ptr<SceneSlice> scene, std::shared_ptr<StreamSlice> stream,
                           QWidget* parent = nullptr);
    ~WindowStreamProperties() override;
    static bool appliesTo(const BaseStreamImpl& stream);
    void refresh();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The "With:" row: the label, the icon of the application of the bound description (none when no application is
// installed under its id), and "Open", which opens the description's file with that application. It never writes
// its binding.
class PickAppProperty : public QWidget {
    Q_OBJECT
public:
    PickAppProperty(QString label, Binding<ApplicationDescription> app, Qt::TextElideMode truncationMode,
                    QWidget* parent = nullptr);
    ~PickAppProperty() override;
    // Reads the binding again: the icon follows the application id.
    void refresh();
    QLabel* label() const;
    QLabel* icon() const;
    QAbstractButton* openButton() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mbw

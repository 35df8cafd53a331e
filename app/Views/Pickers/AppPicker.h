#pragma once
// The application picker's content: the user gives a file (dropped, or chosen in the open panel), picks one of the
// applications that open its type (the default first), may open the file with it, and sees a live preview of the
// window that application shows for the file. "Select" reports the file with its application and the descriptor
// that finds that window; "Cancel" reports nothing chosen. The handler runs at most once; the window search has
// stopped before it runs.
//
// Only local files that exist are taken from a drop. Main thread only.
#include "app/Views/Pickers/WindowFinders.h"

#include "MBWShared2/Apps/PossibleApp.h"
#include "MBWVideo2/Model/Factories/FactorySources.h"
#include "MBWVideo2/Model/Streams/ApplicationDescription.h"
#include "MBWVideo2/Model/Streams/WindowDescriptor.h"

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
#include <memory>
#include <optional>
#include <vector>

class QPushButton;

namespace mbw {

class IconPicker;

class AppPicker : public QWidget {
    Q_OBJECT
public:
    using Handler = std::function<void(bool accepted, std::optional<ApplicationDescription> app,
                                       std::optional<WindowDescriptor> window)>;
    // Reveals a file in the file manager.
    using Revealer = std::function<void(const QUrl& file)>;

    // `resolveURLOnStart` is taken as if dropped when the picker is first shown; `resolveAppBundleOnStart`, when
    // one of that file's applications has that desktop-entry id, is then the choice instead of the first.
    AppPicker(Handler handler, std::optional<QUrl> resolveURLOnStart, std::optional<QString> resolveAppBundleOnStart,
              QWidget* parent = nullptr);
    ~AppPicker() override;

    // The panel of "Choose..." and "Choose File..."; a file dialog unless replaced.
    void setOpenPanel(std::shared_ptr<OpenPanel> panel);
    // What "Show in File Manager" does; the desktop's file manager over D-Bus, else the folder opened, unless
    // replaced.
    void setRevealer(Revealer revealer);

    // --- what the user does
    // Lists the file's applications and chooses the first; a file whose type has no application list is not taken,
    // and the picker says that no application opens it.
    void resolve(const QUrl& url);
    // Records a file and/or an application, and searches for the application's window on the file from now on.
    // Without an application the search stops and the preview is cleared.
    void select(std::optional<PossibleApp> app, std::optional<QUrl> url);
    void chooseFile();
    void openWithSelectedApp();
    void showInFileManager();
    void cancel();
    void accept();
    // A close from the window's title bar: nothing is reported, the search stops.
    void dismiss();

    // --- state
    const std::vector<PossibleApp>& possibleApps() const;
    const std::optional<QUrl>& droppedFilename() const;
    const std::optional<QImage>& droppedFilenameImage() const;
    const std::optional<PossibleApp>& selectedApp() const;
    bool dropIsTargeted() const;
    SinglePickedWindowFinder& pickedWindow() const;
    IconPicker* iconPicker() const;
    QPushButton* selectButton() const;
    QPushButton* cancelButton() const;
    // Whether the preview section shows a picture.
    bool isShowingPreview() const;
    // Why the last file given was not taken, or has no application to open it; empty (and hidden) otherwise.
    QLabel* messageLabel() const;

    // The desktop's file manager shows the file (org.freedesktop.FileManager1.ShowItems on the session bus);
    // when it cannot, the file's folder is opened with the application registered for folders.
    static void revealInFileManager(const QUrl& file);
    // The window title the application shows for the file: its name without the last extension.
    static QString titlePattern(const QUrl& file);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Private;
    // Whether the file's type has an application list (the file is then taken).
    bool resolve(const QUrl& url, const std::optional<QString>& preferredID);
    void finish(bool accepted, std::optional<ApplicationDescription> app, std::optional<WindowDescriptor> window);
    void setDropIsTargeted(bool targeted);
    void takeDrop(const QList<QUrl>& urls);
    void refresh();
    // Shows `text` below the file area; an empty one hides it.
    void showMessage(const QString& text);

    std::unique_ptr<Private> d_;
};

} // namespace mbw

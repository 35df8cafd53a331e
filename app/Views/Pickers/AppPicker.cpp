/*
 * Lets the user give a file, choose an installed application that opens it, and preview the window
 * that the pair leads to before confirming. A file comes by drop, file dialog or start URL and
 * goes through resolve(), which fills the application grid and calls select(); a click in the grid
 * calls select() with the application alone. select() starts or stops the window finder, whose
 * changed signal leads to refresh(), which brings the widgets in line with the state in Private.
 * accept() and cancel() end in finish(), which calls the handler at most once; dismiss() ends the
 * picker without calling it.
 */
#include "app/Views/Pickers/AppPicker.h"

#include "app/Logging/AppLogging.h"
#include "app/Views/Helpers/Constants.h"
#include "app/Views/Helpers/WrappedMenuButton.h"
#include "app/Views/Pickers/IconPicker.h"
#include "app/Views/Properties/TitledSection.h"

#include "MBWShared2/Apps/URLExtensions.h"
#include "MBWShared2/Bookmarks/BookmarkedURL.h"
#include "MBWVideo2/Window/OpenApp/NSWorkspaceExtensions.h"
#include "Platform/Workspace/Workspace.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QKeyEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

namespace mbw {
namespace {

constexpr int kDropBoxSide = 256;
constexpr int kFileIconSide = 128;
constexpr double kTargetHighlight = 0.3;

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

// Of what a drag carries, the local files that exist (not folders): nothing else is taken. A file: address with a
// host names another machine's file, though its path, read here, may name one of ours.
QList<QUrl> acceptedFiles(const QMimeData* data) {
    QList<QUrl> files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        // QFileInfo::isFile() follows symbolic links, so a link to a file is taken and a link to a
        // folder is not.
        if (url.isLocalFile() && url.host().isEmpty() && QFileInfo(url.toLocalFile()).isFile())
            files.append(url);
    }
    return files;
}

// The file area in both its forms: takes drags of files and says while one hovers over it.
class FileDropTarget final : public QWidget {
public:
    // Both functions are called without a check, so neither may be empty.
    FileDropTarget(std::function<void(bool)> targeted, std::function<void(const QList<QUrl>&)> dropped,
                   QWidget* parent)
        : QWidget(parent), targeted_(std::move(targeted)), dropped_(std::move(dropped)) {
        setAcceptDrops(true);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        // An enter event left unaccepted brings this widget no move, leave or drop for that drag,
        // so the highlight is never switched on without a later event to switch it off.
        if (acceptedFiles(event->mimeData()).isEmpty())
            return;
        event->acceptProposedAction();
        targeted_(true);
    }
    // Moves follow only an accepted enter, so the files need no second look at each step of the
    // mouse.
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dragLeaveEvent(QDragLeaveEvent*) override { targeted_(false); }
    void dropEvent(QDropEvent* event) override {
        // Qt sends no leave event after a drop, so the highlight ends here, and before the early
        // return so that a refused drop clears it too.
        targeted_(false);
        // The files are read again because one may have vanished while the drag was under way.
        const QList<QUrl> files = acceptedFiles(event->mimeData());
        if (files.isEmpty())
            return;
        event->acceptProposedAction();
        dropped_(files);
    }

private:
    std::function<void(bool)> targeted_;
    std::function<void(const QList<QUrl>&)> dropped_;
};

// A framed square: the drop box (a faint fill) or the file's icon; the accent shows behind it while a drag hovers.
class FramedSquare final : public QWidget {
public:
    FramedSquare(int side, QWidget* parent) : QWidget(parent) { setFixedSize(side, side); }

    // Without an image the square shows its faint fill. The drop box stays that way, as refresh()
    // gives a picture to the file icon only.
    void setImage(std::optional<QImage> image) {
        image_ = std::move(image);
        update();
    }
    void setTargeted(bool targeted) {
        targeted_ = targeted;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(rect());
        const QColor accent = palette().color(QPalette::Highlight);
        // Drawn first and outside the clip, so the accent lies behind the picture and also fills
        // the corners that the rounded path leaves out. When nothing hovers, its alpha is 0 and it
        // leaves no trace.
        painter.fillRect(box, withAlpha(accent, targeted_ ? kTargetHighlight : 0.0));
        painter.save();
        painter.setClipPath(roundedRectPath(box));
        if (image_) {
            painter.drawImage(fittedRect(image_->size(), box), *image_);
        } else {
            painter.fillRect(box, withAlpha(palette().color(QPalette::PlaceholderText), 0.1));
        }
        // The clip is lifted before the border is drawn; otherwise the outer half of a line along
        // the clip's edge would be cut off.
        painter.restore();
        drawRoundedBorder(painter, box, accent);
    }

private:
    std::optional<QImage> image_;
    bool targeted_ = false;
};

// The preview: the picture fitted into whatever room there is, centred.
class PreviewView final : public QWidget {
public:
    explicit PreviewView(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMinimumSize(160, 90);
    }
    void setImage(std::optional<QImage> image) {
        image_ = std::move(image);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // A null image has no size to fit into the room, so it is treated like no image.
        if (!image_ || image_->isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(fittedRect(image_->size(), QRectF(rect())), *image_);
    }

private:
    std::optional<QImage> image_;
};

// The system's file dialog, for any one existing file.
class AnyFilePanel final : public OpenPanel {
public:
    // The list of file types is left unused: any existing file may be chosen, and whether an
    // application opens it is settled later in resolve().
    std::optional<QUrl> chooseFile(const QStringList&) override {
        QFileDialog dialog;
        dialog.setWindowTitle(QObject::tr("Pick a file you'd like to capture a window for"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        // Keeps the dialog to choosing: Qt's read-only option stops it from renaming, deleting or
        // creating anything.
        dialog.setOption(QFileDialog::ReadOnly, true);
        return FileDialogOpenPanel::runForOneFile(dialog);
    }
};

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    // By default a QLabel guesses whether its text is markup. File and application names come from
    // outside, so a name such as "<b>x</b>" is shown as written.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Covers two absences alike: no application at all, and an application that has no name.
QString nameOr(const std::optional<PossibleApp>& app, const QString& otherwise) {
    return app && app->name ? *app->name : otherwise;
}

// Opens the file's folder with the application registered for folders; nothing when there is none.
void openFolderOf(const QUrl& file) {
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
    const std::optional<QStringList> apps =
        platform::Workspace::applicationIdsForContentType(QStringLiteral("inode/directory"));
    // A failed query and an empty answer end the same way, and front() below needs at least one
    // entry.
    if (!apps || apps->isEmpty()) {
        AppLogging::appPicker()->debug("No application opens folders");
        return;
    }
    NSWorkspaceExtensions::openApp(folder, apps->front());
}

} // namespace

// The constructor fills this as an aggregate, so the first three members must keep their order:
// handler, start URL, start application. The members after them rely on their default values.
struct AppPicker::Private {
    Handler handler;
    const std::optional<QUrl> resolveURLOnStart;
    const std::optional<QString> resolveAppBundleOnStart;
    std::shared_ptr<OpenPanel> openPanel = std::make_shared<AnyFilePanel>();
    Revealer revealer = &AppPicker::revealInFileManager;

    // In the order the system gave them, with each bundleID at most once, as resolve() drops
    // repeats.
    std::vector<PossibleApp> possibleApps;
    // Set together with droppedFilename in select() and never cleared. Its presence is what makes
    // refresh() show the chosen-file form.
    std::optional<QImage> droppedFilenameImage;
    std::optional<QUrl> droppedFilename;
    // Empty although a file is there when no application was found for that file.
    std::optional<PossibleApp> selectedApp;
    bool dropIsTargeted = false;
    bool shownOnce = false;
    // Goes from false to true once and never back. From then on finish() does nothing.
    bool finished = false;
    SinglePickedWindowFinder* pickedWindow = nullptr;

    // The view.
    QStackedWidget* fileForms = nullptr;
    QWidget* dropForm = nullptr;
    QWidget* chosenForm = nullptr;
    FramedSquare* dropBox = nullptr;
    FramedSquare* fileIcon = nullptr;
    QLabel* filename = nullptr;
    QLabel* application = nullptr;
    QPushButton* openWith = nullptr;
    QPushButton* showInFileManager = nullptr;
    IconPicker* icons = nullptr;
    QWidget* previewSection = nullptr;
    PreviewView* preview = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* select = nullptr;
    QLabel* message = nullptr;
};

AppPicker::AppPicker(Handler handler, std::optional<QUrl> resolveURLOnStart,
                     std::optional<QString> resolveAppBundleOnStart, QWidget* parent)
    : QWidget(parent), d_(new Private{std::move(handler), std::move(resolveURLOnStart),
                                      std::move(resolveAppBundleOnStart)}) {
    // Connected while the widget pointers below are still null, which refresh() would follow. This
    // holds because nothing starts the finder before the constructor is done.
    d_->pickedWindow = new SinglePickedWindowFinder(this);
    connect(d_->pickedWindow, &AbstractWindowFinder::changed, this, [this] { refresh(); });

    // The file area: the drop box until a file is chosen, then the file and its applications side by side.
    auto* fileArea = new FileDropTarget([this](bool targeted) { setDropIsTargeted(targeted); },
                                        [this](const QList<QUrl>& urls) { takeDrop(urls); }, this);
    auto* fileAreaLayout = new QVBoxLayout(fileArea);
    fileAreaLayout->setContentsMargins(0, 0, 0, 0);
    d_->fileForms = new QStackedWidget(fileArea);
    fileAreaLayout->addWidget(d_->fileForms);

    d_->dropForm = new QWidget(d_->fileForms);
    auto* dropLayout = new QVBoxLayout(d_->dropForm);
    dropLayout->addStretch(1);
    auto* dropHere = plainLabel(d_->dropForm);
    dropHere->setText(tr("Drop File Here"));
    QFont large = dropHere->font();
    large.setPointSizeF(40);
    dropHere->setFont(large);
    dropLayout->addWidget(dropHere, 0, Qt::AlignHCenter);
    d_->dropBox = new FramedSquare(kDropBoxSide, d_->dropForm);
    dropLayout->addWidget(d_->dropBox, 0, Qt::AlignHCenter);
    auto* choose = new QPushButton(tr("Choose..."), d_->dropForm);
    connect(choose, &QPushButton::clicked, this, [this] { chooseFile(); });
    dropLayout->addWidget(choose, 0, Qt::AlignHCenter);
    dropLayout->addStretch(1);
    d_->fileForms->addWidget(d_->dropForm);

    d_->chosenForm = new QWidget(d_->fileForms);
    auto* chosenLayout = new QHBoxLayout(d_->chosenForm);
    chosenLayout->setContentsMargins(0, 0, 0, 0);
    auto* fileContent = new QWidget;
    fileContent->setMinimumWidth(200);
    fileContent->setMaximumWidth(400);
    auto* fileLayout = new QVBoxLayout(fileContent);
    fileLayout->setSpacing(12);
    d_->fileIcon = new FramedSquare(kFileIconSide, fileContent);
    fileLayout->addWidget(d_->fileIcon, 0, Qt::AlignHCenter);
    auto* labels = new QVBoxLayout;
    labels->setSpacing(8);
    d_->filename = plainLabel(fileContent);
    d_->application = plainLabel(fileContent);
    labels->addWidget(d_->filename);
    labels->addWidget(d_->application);
    fileLayout->addLayout(labels);
    d_->openWith = new QPushButton(fileContent);
    connect(d_->openWith, &QPushButton::clicked, this, [this] { openWithSelectedApp(); });
    fileLayout->addWidget(d_->openWith, 0, Qt::AlignHCenter);
    auto* chooseFileButton = new QPushButton(tr("Choose File..."), fileContent);
    connect(chooseFileButton, &QPushButton::clicked, this, [this] { chooseFile(); });
    fileLayout->addWidget(chooseFileButton, 0, Qt::AlignHCenter);
    d_->showInFileManager = new QPushButton(tr("Show in File Manager"), fileContent);
    connect(d_->showInFileManager, &QPushButton::clicked, this, [this] { showInFileManager(); });
    fileLayout->addWidget(d_->showInFileManager, 0, Qt::AlignHCenter);
    QWidget* fileSection = titledSection(tr("Will open file..."), 8.0, fileContent, d_->chosenForm);
    fileSection->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    chosenLayout->addWidget(fileSection, 0, Qt::AlignTop);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d_->icons = new IconPicker;
    scroll->setWidget(d_->icons);
    // No URL is passed, so select() keeps the present file and changes the application only.
    connect(d_->icons, &IconPicker::picked, this, [this](const PossibleApp& app) { select(app, std::nullopt); });
    QWidget* appsSection = titledSection(tr("Select app to open file with"), 8.0, scroll, d_->chosenForm);
    // Room for its whole title and three columns of applications: the window widens to it once a file is chosen
    // (the drop form it opened with is narrower).
    if (const auto* title = appsSection->findChild<QLabel*>(QStringLiteral("sectionHeader"))) {
        // The room lost to the section's margins, counted on both sides by the style's left
        // margin.
        const int sides = 2 * appsSection->style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, appsSection);
        // Rounded up so that a fractional pitch does not cost the third column: a pitch of 100.5
        // would need 302, not 301. The scroll bar's width is added because its policy keeps it
        // always in view.
        const int columns = int(std::ceil(3 * IconPicker::kColumnPitch)) +
                            scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
        appsSection->setMinimumWidth(std::max(title->sizeHint().width(), columns + sides));
    }
    chosenLayout->addWidget(appsSection, 1);
    d_->fileForms->addWidget(d_->chosenForm);

    d_->preview = new PreviewView(nullptr);
    d_->previewSection = titledSection(tr("Preview"), 8.0, d_->preview, this);

    // Why a file given did nothing: without it a file no application opens would leave the picker as it was.
    d_->message = plainLabel(this);
    d_->message->setObjectName(QStringLiteral("pickerMessage"));
    d_->message->setWordWrap(true);
    d_->message->setAlignment(Qt::AlignHCenter);
    d_->message->hide();

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    column->addWidget(fileArea);
    column->addWidget(d_->message);
    // The stretch of 1 gives the spare height to the preview, which can use it, rather than to the
    // file area.
    column->addWidget(d_->previewSection, 1);
    column->addStretch(0);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 4, 10, 12);
    buttons->addStretch(1);
    d_->cancel = new QPushButton(tr("Cancel"), this);
    // An auto-default button in a dialog answers Return when it has the focus; with this off,
    // Return stays with "Select".
    d_->cancel->setAutoDefault(false);
    connect(d_->cancel, &QPushButton::clicked, this, [this] { cancel(); });
    buttons->addWidget(d_->cancel);
    d_->select = new QPushButton(tr("Select"), this);
    d_->select->setDefault(true);
    connect(d_->select, &QPushButton::clicked, this, [this] { accept(); });
    buttons->addWidget(d_->select);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(column, 1);
    outer->addWidget(divider);
    outer->addLayout(buttons);
    column->setContentsMargins(11, 11, 11, 11);

    // Must stay last, as it reads the widgets created above.
    refresh();
}

// The finder is a child object and is deleted only by the base class's destructor, when this
// class's own members are gone. Stopping it here ends the search while refresh() still has its
// state.
AppPicker::~AppPicker() {
    d_->pickedWindow->stop();
}

// A null panel is allowed and makes chooseFile() do nothing.
void AppPicker::setOpenPanel(std::shared_ptr<OpenPanel> panel) {
    d_->openPanel = std::move(panel);
}

void AppPicker::setRevealer(Revealer revealer) {
    d_->revealer = std::move(revealer);
}

void AppPicker::resolve(const QUrl& url) {
    resolve(url, std::nullopt);
}

// Returns false only when the query for applications fails; the file, grid and selection then stay
// as they were and only the message changes. A query that succeeds with an empty list returns
// true: the file is taken with no application selected, and the message says why.
bool AppPicker::resolve(const QUrl& url, const std::optional<QString>& preferredID) {
    std::vector<PossibleApp> apps;
    const QString noApplication =
        tr("No installed application opens \"%1\". Install one that does, or choose another file.")
            .arg(QFileInfo(url.toLocalFile()).fileName());
    if (!URLExtensions::handlersForURL(url, apps)) {
        AppLogging::appPicker()->debug("No applications for {}", url.fileName());
        showMessage(noApplication);
        return false;
    }
    // An empty text hides the label, so a file that does resolve removes the complaint about an
    // earlier one.
    showMessage(apps.empty() ? noApplication : QString());
    // The grid keys its cells by id: the first of each id stays.
    std::set<QString> seen;
    // insert() reports false for an id already in the set, which marks that entry for removal. Ids
    // a, b, a leave a, b, with the first a kept.
    std::erase_if(apps, [&](const PossibleApp& app) { return !seen.insert(app.bundleID).second; });
    d_->possibleApps = std::move(apps);
    d_->icons->setApps(d_->possibleApps);

    // The first application is the default, and a preferred one replaces it only if it is in the
    // list. With x, y, z a preference for y gives y, while a preference for w still gives x.
    std::optional<PossibleApp> chosen;
    if (!d_->possibleApps.empty())
        chosen = d_->possibleApps.front();
    if (preferredID) {
        const auto preferred = std::find_if(d_->possibleApps.begin(), d_->possibleApps.end(),
                                            [&](const PossibleApp& app) { return app.bundleID == *preferredID; });
        if (preferred != d_->possibleApps.end())
            chosen = *preferred;
    }
    // Called even when nothing was chosen, so that the new file replaces the old one and the old
    // preview goes.
    select(chosen, url);
    return true;
}

// An absent URL means "keep the file", whereas an absent application means "none selected" and
// clears the choice.
void AppPicker::select(std::optional<PossibleApp> app, std::optional<QUrl> url) {
    if (url) {
        d_->droppedFilename = url;
        QImage icon = QFileIconProvider().icon(QFileInfo(url->toLocalFile())).pixmap(kFileIconSide).toImage();
        // A blank picture of the right size takes the place of a missing icon, so that the file
        // still counts as chosen and the square has a real size to fit.
        if (icon.isNull()) {
            icon = QImage(kFileIconSide, kFileIconSide, QImage::Format_ARGB32_Premultiplied);
            icon.fill(Qt::transparent);
        }
        d_->droppedFilenameImage = std::move(icon);
    }
    d_->selectedApp = app;
    d_->icons->setSelected(app);
    // Tests the stored file, not the url argument, which is empty when the application was picked
    // in the grid.
    if (app && d_->droppedFilename) {
        // The application's name must match exactly, the title only in part. For notes.txt the
        // pattern is "notes", which is found in a window titled "notes - Editor".
        const WindowDescriptor descriptor(app->name, titlePattern(*d_->droppedFilename),
                                          WindowMatchMode::byAppNameExactAndWindowTitlePartial);
        AppLogging::appPicker()->debug("Looking for {}", descriptor.description());
        d_->pickedWindow->start(descriptor);
    } else {
        // An earlier file's search must not bring its window back as this file's preview.
        d_->pickedWindow->stop();
        d_->pickedWindow->setDropPreviewImage(std::nullopt);
    }
    refresh();
}

void AppPicker::takeDrop(const QList<QUrl>& urls) {
    // The last one that resolves wins: looked for from the end, as a drop may hold a whole folder's files.
    for (auto url = urls.rbegin(); url != urls.rend(); ++url) {
        // With files a, b, c where c fails and b resolves, a is never asked about. The message
        // left by c is replaced or hidden when b resolves.
        if (resolve(*url, std::nullopt))
            return;
    }
}

void AppPicker::chooseFile() {
    if (!d_->openPanel)
        return;
    // The dialog may run its own event loop, during which setOpenPanel() could replace the member;
    // this copy keeps the panel alive until it returns.
    const std::shared_ptr<OpenPanel> panel = d_->openPanel;
    // A dialog closed without a choice changes nothing: file, application and message stay.
    if (const std::optional<QUrl> file = panel->chooseFile({}); file && !file->isEmpty())
        resolve(*file);
}

void AppPicker::openWithSelectedApp() {
    // refresh() enables the button on the file alone, so the application has to be checked here as
    // well.
    if (!d_->droppedFilename || !d_->selectedApp)
        return;
    NSWorkspaceExtensions::openApp(*d_->droppedFilename, d_->selectedApp->bundleID);
}

void AppPicker::showInFileManager() {
    if (d_->droppedFilename && d_->revealer)
        d_->revealer(*d_->droppedFilename);
}

void AppPicker::cancel() {
    finish(false, std::nullopt, std::nullopt);
}

void AppPicker::accept() {
    // A reference into the finder. finish() takes its arguments by value, so the descriptor is
    // copied before finish() stops the finder that holds it.
    const std::optional<WindowDescriptor>& descriptor = d_->pickedWindow->windowDescriptor();
    if (!d_->droppedFilename || !d_->selectedApp || !descriptor)
        return;
    ApplicationDescription description(std::make_shared<BookmarkedURL>(*d_->droppedFilename),
                                       d_->selectedApp->bundleID);
    finish(true, std::move(description), *descriptor);
}

// For an owner that ends the picker itself: the handler is dropped uncalled, and a later cancel()
// or accept() stops at the guard in finish().
void AppPicker::dismiss() {
    d_->finished = true;
    d_->handler = nullptr;
    d_->pickedWindow->stop();
}

void AppPicker::finish(bool accepted, std::optional<ApplicationDescription> app,
                       std::optional<WindowDescriptor> window) {
    if (d_->finished)
        return;
    // Set before the handler runs, so that a handler which calls cancel() or accept() again comes
    // back at the guard and gets no second answer.
    d_->finished = true;
    d_->pickedWindow->stop();
    // The handler may close and delete this picker: nothing of it is touched afterwards.
    const Handler handler = std::exchange(d_->handler, nullptr);
    if (handler)
        handler(accepted, std::move(app), std::move(window));
}

const std::vector<PossibleApp>& AppPicker::possibleApps() const {
    return d_->possibleApps;
}
const std::optional<QUrl>& AppPicker::droppedFilename() const {
    return d_->droppedFilename;
}
const std::optional<QImage>& AppPicker::droppedFilenameImage() const {
    return d_->droppedFilenameImage;
}
const std::optional<PossibleApp>& AppPicker::selectedApp() const {
    return d_->selectedApp;
}
bool AppPicker::dropIsTargeted() const {
    return d_->dropIsTargeted;
}
SinglePickedWindowFinder& AppPicker::pickedWindow() const {
    return *d_->pickedWindow;
}
IconPicker* AppPicker::iconPicker() const {
    return d_->icons;
}
QPushButton* AppPicker::selectButton() const {
    return d_->select;
}
QPushButton* AppPicker::cancelButton() const {
    return d_->cancel;
}
bool AppPicker::isShowingPreview() const {
    // isHidden() tells whether the section itself was hidden, so the answer is right even before
    // the picker is on screen, when isVisible() would be false for everything in it.
    return !d_->previewSection->isHidden();
}
QLabel* AppPicker::messageLabel() const {
    return d_->message;
}

void AppPicker::showMessage(const QString& text) {
    d_->message->setText(text);
    d_->message->setVisible(!text.isEmpty());
}

// Asks the desktop's file manager over D-Bus to show the file in its folder. Where there is no
// session bus, or the call fails, the folder alone is opened.
void AppPicker::revealInFileManager(const QUrl& file) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The interface takes URIs, not paths, so the address goes out percent-encoded: a space in the
    // name becomes %20.
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOf(file);
        return;
    }
    // The call does not wait, so a slow file manager cannot freeze the window. The watcher belongs
    // to the application because the picker may be gone when the answer comes; for the same reason
    // the lambda holds its own copy of file and nothing of the picker.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [file](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<> reply = *finished;
        if (reply.isError()) {
            AppLogging::appPicker()->debug("No file manager shows items: {}", reply.error().name());
            openFolderOf(file);
        }
        // Runs after success and failure alike. It is deferred because the watcher is still in the
        // middle of sending this signal.
        finished->deleteLater();
    });
}

QString AppPicker::titlePattern(const QUrl& file) {
    const QString name = QFileInfo(file.toLocalFile()).fileName();
    // "report.v2.txt" has its last dot at 9 and gives "report.v2"; ".profile" has it at 0 and
    // "README" has none (-1), so both stay whole.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name that only starts with a dot has no extension to drop.
    return dot > 0 ? name.left(dot) : name;
}

void AppPicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (d_->shownOnce)
        return;
    // Show events come again each time the picker is hidden and shown; resolving the start URL
    // again would throw away what the user has chosen since.
    d_->shownOnce = true;
    if (d_->resolveURLOnStart)
        resolve(*d_->resolveURLOnStart, d_->resolveAppBundleOnStart);
}

void AppPicker::keyPressEvent(QKeyEvent* event) {
    // Return (or Enter) and Escape that no control took press "Select" and "Cancel", as in a dialog.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        // The keypad's Enter arrives with KeypadModifier, which is why that modifier passes the
        // test above. Combinations such as Shift+Return go to the base class.
        QPushButton* button = nullptr;
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            button = d_->select;
        else if (event->key() == Qt::Key_Escape)
            button = d_->cancel;
        if (button) {
            // Accepted even when the button is disabled, so that the key does not travel on to a
            // parent and act there. It comes before the click because the click may lead to a
            // handler that deletes this picker; after it, nothing here is touched.
            event->accept();
            if (button->isEnabled())
                button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// Called for every enter, leave and drop; refresh() marks both squares, so the highlight is right
// in whichever form is showing.
void AppPicker::setDropIsTargeted(bool targeted) {
    d_->dropIsTargeted = targeted;
    refresh();
}

// Works from the stored state alone and changes none of it, so it may be called at any time and
// any number of times once the widgets exist.
void AppPicker::refresh() {
    const bool hasFile = d_->droppedFilenameImage.has_value();
    d_->fileForms->setCurrentWidget(hasFile ? d_->chosenForm : d_->dropForm);
    d_->dropBox->setTargeted(d_->dropIsTargeted);
    d_->fileIcon->setTargeted(d_->dropIsTargeted);
    d_->fileIcon->setImage(d_->droppedFilenameImage);
    const QString filename = d_->droppedFilename ? QFileInfo(d_->droppedFilename->toLocalFile()).fileName()
                                                 : tr("Unknown");
    d_->filename->setText(tr("Filename: %1").arg(filename));
    d_->application->setText(tr("Application: %1").arg(nameOr(d_->selectedApp, tr("Unknown"))));
    // The application's name as written: an "&" in it marks no shortcut.
    d_->openWith->setText(shownMenuTitle(tr("Open with %1").arg(nameOr(d_->selectedApp, tr("App")))));
    d_->openWith->setEnabled(d_->droppedFilename.has_value());
    d_->showInFileManager->setEnabled(d_->droppedFilename.has_value());
    // A found window is not required: the choice can be confirmed while the search is still
    // running, as accept() passes on the description of the window and not the window itself.
    d_->select->setEnabled(d_->selectedApp && d_->droppedFilename);

    const std::optional<QImage>& picture = d_->pickedWindow->dropPreviewImage();
    d_->preview->setImage(picture);
    // Hides the title along with the picture, so no empty "Preview" section is left when the
    // finder has nothing to show.
    d_->previewSection->setVisible(picture.has_value());
}

} // namespace mbw

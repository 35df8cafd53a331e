/*
 * Lets the user enter a web address, choose a browser and pick one of its windows, then hands the
 * choice to a handler. An address change goes through urlChanged(), which lists the browsers for
 * it and preselects the first if none is chosen. Browser and title feed updateWindowSearch(),
 * which restarts the finder, and the finder's change signal rebuilds the grid through
 * refreshGrid(). Buttons, keys and double clicks end in finish(), which stops the finder before it
 * calls the handler. The work starts when the widget is shown, not when it is constructed.
 */
#include "app/Views/Pickers/URLPicker.h"

#include "app/Logging/AppLogging.h"
#include "app/Views/Pickers/IconPicker.h"
#include "app/Views/Pickers/PickerGrid.h"
#include "app/Views/Pickers/WindowFinders.h"
#include "app/Views/Pickers/WindowPickerWindow.h"
#include "app/Views/Properties/TitledSection.h"

#include "MBWShared2/Apps/URLExtensions.h"
#include "MBWShared2/Bookmarks/BookmarkedURL.h"
#include "MBWVideo2/Utils/FileTypes.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace mbw {
namespace {

constexpr const char* kExampleAddress = "https://www.example.com/watch";
constexpr int kLabelWidth = 50;
// What the address field holds at most; a longer address on the clipboard is not taken, so the picker never works
// with an address other than the one shown.
constexpr int kLongestAddress = 32767;
constexpr double kSectionInset = 8;

// The text before a field, as wide as its neighbour's so the fields line up.
QLabel* fieldLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setMinimumWidth(kLabelWidth);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The window id as text is the grid's key, so a window keeps its cell when its title or image
// changes.
QString keyOf(const WindowFromUserSession& window) {
    return QString::number(window.windowID());
}

// The first candidate of each id: the icon grid tells cells apart by id.
void dropDuplicates(std::vector<PossibleApp>& apps) {
    std::vector<PossibleApp> kept;
    for (PossibleApp& app : apps) {
        const auto sameID = [&](const PossibleApp& other) { return other.bundleID == app.bundleID; };
        if (std::none_of(kept.begin(), kept.end(), sameID))
            kept.push_back(std::move(app));
    }
    apps = std::move(kept);
}

} // namespace

// The state behind the widgets. The typed address is kept as raw text, valid or not, and is parsed
// again whenever a URL is needed. The chosen browser need not be in the candidate list, as it
// outlasts a change of address.
struct URLPicker::Private {
    Handler handler;
    AllMatchingWindowsFinder* finder = nullptr;
    QString urlBeingTyped;
    QString title;
    std::optional<PossibleApp> selectedApp;
    std::vector<PossibleApp> possibleApps;
    std::shared_ptr<WindowFromUserSession> selectedWindow;

    SearchBar* addressField = nullptr;
    QLineEdit* titleField = nullptr;
    IconPicker* browsers = nullptr;
    PickerGrid* grid = nullptr;
    QPushButton* load = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* select = nullptr;
    QLabel* message = nullptr;
};

URLPicker::URLPicker(Handler handler, QWidget* parent) : QWidget(parent), d_(std::make_unique<Private>()) {
    d_->handler = std::move(handler);
    d_->finder = new AllMatchingWindowsFinder(this);
    d_->urlBeingTyped = defaultAddress();

    auto* layout = new QVBoxLayout(this);

    // The address and the title to look for.
    auto* address = new QWidget;
    auto* addressRows = new QVBoxLayout(address);
    addressRows->setContentsMargins(0, 0, 0, 0);
    auto* urlRow = new QHBoxLayout;
    urlRow->setContentsMargins(0, 8, 0, 8);
    urlRow->addWidget(fieldLabel(tr("URL:")));
    d_->addressField =
        new SearchBar(tr("Enter web address, e.g: ") + QLatin1String(kExampleAddress) + QStringLiteral("/..."));
    // The same limit that defaultAddress() checks, so an address taken from the clipboard is not
    // cut short by the field.
    d_->addressField->setMaxLength(kLongestAddress);
    d_->addressField->setText(d_->urlBeingTyped);
    urlRow->addWidget(d_->addressField, 1);
    d_->load = new QPushButton(tr("Load in Browser"));
    urlRow->addWidget(d_->load);
    addressRows->addLayout(urlRow);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(fieldLabel(tr("Title:")));
    d_->titleField = new QLineEdit;
    d_->titleField->setPlaceholderText(tr("Title"));
    titleRow->addWidget(d_->titleField, 1);
    addressRows->addLayout(titleRow);
    layout->addWidget(titledSection(tr("Enter/Paste a URL"), kSectionInset, address));

    // The browsers.
    d_->browsers = new IconPicker;
    // Whole cells, icon and name: the preview takes what room is left.
    QWidget* browsers = titledSection(tr("Open with Browser"), kSectionInset, d_->browsers);
    browsers->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(browsers);

    // The browser's windows.
    auto* scroll = new QScrollArea;
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    d_->grid = new PickerGrid;
    scroll->setWidget(d_->grid);
    QWidget* preview = titledSection(tr("Preview"), kSectionInset, scroll);
    preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(preview, 1);

    // Why "Load in Browser" or Return did nothing.
    d_->message = new QLabel;
    d_->message->setObjectName(QStringLiteral("pickerMessage"));
    d_->message->setTextFormat(Qt::PlainText);
    d_->message->setWordWrap(true);
    d_->message->hide();
    layout->addWidget(d_->message);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 4, 10, 12);
    buttons->addStretch(1);
    d_->cancel = new QPushButton(tr("Cancel"));
    d_->select = new QPushButton(tr("Select"));
    d_->select->setDefault(true);
    buttons->addWidget(d_->cancel);
    buttons->addWidget(d_->select);
    layout->addLayout(buttons);

    // Only the user's edits: the picker's own updates of the fields do not come back as edits.
    connect(d_->addressField, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text != d_->urlBeingTyped)
            urlChanged(text);
    });
    connect(d_->titleField, &QLineEdit::textEdited, this, [this](const QString& text) {
        d_->title = text;
        updateWindowSearch();
    });
    // The choice is stored first, because both the button's state and the search read it.
    connect(d_->browsers, &IconPicker::picked, this, [this](const PossibleApp& app) {
        d_->selectedApp = app;
        d_->browsers->setSelected(app);
        showMessage(QString());
        refreshSelectButton();
        updateWindowSearch();
    });
    connect(d_->load, &QPushButton::clicked, this, [this] { openWithSelectedApp(); });
    connect(d_->cancel, &QPushButton::clicked, this, [this] { cancel(); });
    connect(d_->select, &QPushButton::clicked, this, [this] { accept(); });
    connect(d_->addressField, &SearchBar::exitCommand, this, [this] { cancel(); });
    // The buttons' keys anywhere in the window, the fields included.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] { cancel(); });
    // The main Return key and the keypad's Enter are different keys, so each gets its own
    // shortcut.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        connect(enter, &QShortcut::activated, this, [this] {
            // The shortcut calls accept() directly and not through the button, so the disabled
            // state has to be checked here. When it is disabled, the user is told the reason
            // instead.
            if (d_->select->isEnabled())
                accept();
            else
                showMessage(whyNothingOpens());
        });
    }
    connect(d_->finder, &AbstractWindowFinder::changed, this, [this] { refreshGrid(); });

    refreshSelectButton();
}

URLPicker::~URLPicker() = default;

bool URLPicker::isAcceptableAddress(const QUrl& url) {
    // A browser opens nothing for a web address without a host.
    return url.isValid() && isWebAddress(url) && !url.host().isEmpty();
}

// The clipboard's address if a browser could open it, otherwise the built-in one. The length is
// measured after encoding, which can lengthen the text: an "é" in a path is one character but
// becomes the six of "%C3%A9".
QString URLPicker::defaultAddress() {
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    if (text.isEmpty())
        return QLatin1String(kBuiltInAddress);
    const QUrl url(text, QUrl::StrictMode);
    const QString address = url.toString(QUrl::FullyEncoded);
    if (!isAcceptableAddress(url) || address.size() > kLongestAddress)
        return QLatin1String(kBuiltInAddress);
    return address;
}

const QString& URLPicker::urlBeingTyped() const {
    return d_->urlBeingTyped;
}

const QString& URLPicker::title() const {
    return d_->title;
}

const std::optional<PossibleApp>& URLPicker::selectedApp() const {
    return d_->selectedApp;
}

const std::vector<PossibleApp>& URLPicker::possibleApps() const {
    return d_->possibleApps;
}

const std::shared_ptr<WindowFromUserSession>& URLPicker::selectedWindow() const {
    return d_->selectedWindow;
}

std::optional<QUrl> URLPicker::validURL() const {
    const QUrl url(d_->urlBeingTyped, QUrl::StrictMode);
    if (!isAcceptableAddress(url))
        return std::nullopt;
    return url;
}

// Needs both a valid address and a chosen browser, the same condition under which
// refreshSelectButton() enables Select.
std::optional<ApplicationDescription> URLPicker::appDescription() const {
    const std::optional<QUrl> url = validURL();
    if (!url || !d_->selectedApp)
        return std::nullopt;
    return ApplicationDescription(std::make_shared<BookmarkedURL>(*url), d_->selectedApp->bundleID);
}

AllMatchingWindowsFinder* URLPicker::pickedWindow() const {
    return d_->finder;
}

// Takes a new address, from the user's typing or from showEvent(). An invalid one is still stored
// and disables Select, but leaves the browser list and the running search as they were, so
// half-typed addresses do not empty the picker.
void URLPicker::urlChanged(const QString& text) {
    MBW_ASSERT_MAIN_QUEUE();
    d_->urlBeingTyped = text;
    showMessage(QString());
    // Text typed by the user is already in the field. Setting it again would move the cursor to
    // the end, so only a different text is written.
    if (d_->addressField->text() != text) {
        const QSignalBlocker quiet(d_->addressField);
        d_->addressField->setText(text);
    }
    refreshSelectButton();
    const std::optional<QUrl> url = validURL();
    if (!url)
        return;
    // The lookup works on a copy: when it returns false, the earlier candidates and their icons
    // stay in place.
    std::vector<PossibleApp> apps = d_->possibleApps;
    if (URLExtensions::handlersForURL(*url, apps)) {
        dropDuplicates(apps);
        d_->possibleApps = std::move(apps);
        d_->browsers->setApps(d_->possibleApps);
        d_->browsers->setSelected(d_->selectedApp);
    }
    // The user's browser stays, even when the new address does not list it.
    if (d_->selectedApp)
        return;
    if (d_->possibleApps.empty()) {
        // An empty list with Select disabled says why before anyone asks.
        showMessage(whyNothingOpens());
        return;
    }
    // The first candidate becomes the choice, so a valid address alone is enough to enable Select
    // and start a search.
    d_->selectedApp = d_->possibleApps.front();
    d_->browsers->setSelected(d_->selectedApp);
    refreshSelectButton();
    updateWindowSearch();
}

void URLPicker::updateWindowSearch() {
    MBW_ASSERT_MAIN_QUEUE();
    // Without a browser nothing was ever searched, so the grid is empty already.
    if (!d_->selectedApp)
        return;
    // Runs again for each edit of the title and each choice of a browser, so the finder is
    // restarted with the current pair of app name and title.
    d_->finder->start(WindowDescriptor(d_->selectedApp->name, d_->title,
                                       WindowMatchMode::byAppNameExactAndWindowTitlePartial));
}

// Marks the window as chosen and takes over its title, which replaces whatever the user typed and
// narrows the next search to that title. A window without a name clears the title. The address and
// the browser are not touched.
void URLPicker::selectWindow(std::shared_ptr<WindowFromUserSession> window) {
    if (!window)
        return;
    d_->selectedWindow = window;
    d_->title = window->windowName().value_or(QString());
    {
        const QSignalBlocker quiet(d_->titleField);
        d_->titleField->setText(d_->title);
    }
    // Redrawn at once from the windows already found, so the selection mark does not wait for the
    // restarted search.
    refreshGrid();
    updateWindowSearch();
}

// A double click: selects and finishes in one step. The selection comes first, so the finder has
// been started with this window's title by the time finish() asks it for its descriptor. Without a
// valid address or a browser the result is reported as false.
void URLPicker::acceptWindow(std::shared_ptr<WindowFromUserSession> window) {
    std::optional<ApplicationDescription> description = appDescription();
    selectWindow(window);
    const bool ok = description.has_value();
    finish(ok, std::move(description));
}

// The reasons are tried in the order the user must settle them: first the address, then the
// browser. Empty means that nothing stands in the way.
QString URLPicker::whyNothingOpens() const {
    if (!validURL())
        return tr("Enter a web address that starts with http:// or https://.");
    if (d_->selectedApp)
        return {};
    if (d_->possibleApps.empty())
        return tr("No web browser is installed. Install one to load the address and capture its window.");
    return tr("Choose a browser under \"Open with Browser\".");
}

// An empty text hides the label, so it takes no room in the layout.
void URLPicker::showMessage(const QString& text) {
    d_->message->setText(text);
    d_->message->setVisible(!text.isEmpty());
}

QLabel* URLPicker::messageLabel() const {
    return d_->message;
}

void URLPicker::openWithSelectedApp() {
    const std::optional<QUrl> url = validURL();
    // Shown before the check, so a launch that can go ahead also clears an older message.
    showMessage(whyNothingOpens());
    if (!url || !d_->selectedApp)
        return;
    // The launch runs on the launcher's worker; a browser that fails shows as no new window.
    ApplicationDescription(std::make_shared<BookmarkedURL>(*url), d_->selectedApp->bundleID).open();
}

void URLPicker::cancel() {
    finish(false, std::nullopt);
}

void URLPicker::accept() {
    finish(true, appDescription());
}

// The common end of cancelling and accepting. The handler gets a window descriptor only together
// with an app description; without one both are absent, whatever the flag says. The handler call
// comes last, since the picker may be on its way out afterwards.
void URLPicker::finish(bool ok, std::optional<ApplicationDescription> appDescription) {
    close();
    // A copy: the handler may close the window this picker lives in.
    const Handler handler = d_->handler;
    if (!handler)
        return;
    if (!appDescription) {
        handler(ok, std::nullopt, std::nullopt);
        return;
    }
    // Read after close() has stopped the finder, so this relies on the descriptor outlasting the
    // stop.
    handler(ok, std::move(appDescription), d_->finder->windowDescriptor());
}

// Ends the search only; unlike QWidget::close() it leaves the window open, which is up to the
// handler. It can run twice for one picker, from finish() and again from hideEvent().
void URLPicker::close() {
    d_->finder->stop();
    AppLogging::urlPicker()->debug("Stopping URLPicker View");
}

SearchBar* URLPicker::addressField() const {
    return d_->addressField;
}

QLineEdit* URLPicker::titleField() const {
    return d_->titleField;
}

IconPicker* URLPicker::browserList() const {
    return d_->browsers;
}

PickerGrid* URLPicker::windowGrid() const {
    return d_->grid;
}

QPushButton* URLPicker::loadButton() const {
    return d_->load;
}

QPushButton* URLPicker::cancelButton() const {
    return d_->cancel;
}

QPushButton* URLPicker::selectButton() const {
    return d_->select;
}

void URLPicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The starting address counts as typed; a window coming back from the dock is no new start.
    if (!event->spontaneous())
        urlChanged(d_->urlBeingTyped);
}

void URLPicker::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Closed (also from the title bar), not minimised.
    if (!event->spontaneous())
        close();
}

// Brings the grid in line with the finder's current windows. It runs when the finder reports a
// change and when a window is selected, so it must cope with cells that already exist: new keys
// get cells first, then all listed cells are updated.
void URLPicker::refreshGrid() {
    const auto& windows = d_->finder->matchingWindows();
    QHash<QString, std::shared_ptr<WindowFromUserSession>> byKey;
    QStringList keys;
    for (const auto& window : windows) {
        const QString key = keyOf(*window);
        // The first record of an id wins, and the keys keep the finder's order.
        if (!byKey.contains(key)) {
            byKey.insert(key, window);
            keys.append(key);
        }
    }
    // Capturing the local hash by reference works because setKeys() calls the maker only while it
    // runs and does not keep it.
    const PickerGrid::CellMaker make = [this, &byKey](const QString& key) -> QWidget* {
        auto* cell = new WindowPickerWindow(byKey.value(key));
        // The cell is asked for its window at the time of the click. A captured record would go
        // stale once a later refresh gives the cell a new one.
        connect(cell, &WindowPickerWindow::clicked, this, [this, cell] { selectWindow(cell->window()); });
        connect(cell, &WindowPickerWindow::doubleClicked, this, [this, cell] { acceptWindow(cell->window()); });
        return cell;
    };
    // A single window gets the full width, two or more share two columns.
    d_->grid->setColumns(keys.size() > 1 ? 2 : 1);
    d_->grid->setKeys(keys, make);
    // A poll lists new records of the windows it keeps: their cells show the new titles and images.
    for (const QString& key : keys) {
        auto* cell = qobject_cast<WindowPickerWindow*>(d_->grid->cell(key));
        if (!cell)
            continue;
        if (cell->window() != byKey.value(key))
            cell->setWindow(byKey.value(key));
        // Set after the cell has its current record, because the comparison uses it. The windows
        // are compared by value, not by pointer, so the mark can survive a poll that replaces the
        // records.
        cell->setSelected(d_->selectedWindow && *d_->selectedWindow == *cell->window());
    }
}

// Must run after a change of the address or the browser, since nothing else updates the button. A
// chosen window is not required.
void URLPicker::refreshSelectButton() {
    d_->select->setEnabled(validURL() && d_->selectedApp);
}

} // namespace mbw

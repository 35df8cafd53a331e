/*
 * Lays out the search field, the window grid and the buttons, and keeps the grid in step with the
 * window finder. Typed text, a click on a cell and a refresh all end in relist(), which reads the
 * finder's matches again, restores missing pictures and marks the selected cell. Double clicks and
 * the buttons leave through report() instead, which changes nothing here. The selection and the
 * kept pictures outlast each relisting, since the finder's records may be replaced between two of
 * them.
 */
#include "app/Views/Pickers/WindowPicker.h"

#include "app/Views/Pickers/PickerGrid.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace mbw {

namespace {

constexpr int kPadding = 8;

// The grid's key is the window id in decimal, so id 42 becomes "42"; a new record of the same
// window finds its old cell.
QString windowPickerKeyOf(const WindowFromUserSession& window) {
    return QString::number(window.windowID());
}

} // namespace

WindowPicker::WindowPicker(std::shared_ptr<WindowFinder> windows, Handler handler, OnSelected onSelected,
                           QWidget* parent)
    : QWidget(parent), windows_(std::move(windows)), handler_(std::move(handler)),
      onSelected_(std::move(onSelected)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    searchBar_ = new SearchBar(QStringLiteral("Search"));
    auto* searchRow = new QVBoxLayout;
    searchRow->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    searchRow->addWidget(searchBar_);
    column->addLayout(searchRow);
    connect(searchBar_, &QLineEdit::textChanged, this, [this](const QString& text) {
        searchText_ = text;
        relist();
    });
    connect(searchBar_, &SearchBar::exitCommand, this, [this] { report(false, nullptr); });

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(kPadding, 0, kPadding, 0);
    grid_ = new PickerGrid;
    grid_->setColumns(kColumns);
    holderLayout->addWidget(grid_);
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(kPadding, 4, 10, 12);
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setShortcut(QKeySequence(Qt::Key_Escape));
    cancel_->setAutoDefault(false);
    select_ = new QPushButton(QStringLiteral("Select"));
    select_->setShortcut(QKeySequence(Qt::Key_Return));
    select_->setDefault(true);
    // The keypad's Enter is Return too.
    auto* enter = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    // click() does nothing on a disabled button, so the keypad's Enter obeys the same rule as
    // Select itself.
    connect(enter, &QShortcut::activated, select_, &QPushButton::click);
    buttons->addWidget(cancel_);
    buttons->addWidget(select_);
    column->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] { report(false, nullptr); });
    connect(select_, &QPushButton::clicked, this, [this] { report(true, selected_); });

    // Last, because relist() uses both the grid and the Select button.
    relist();
}

WindowPicker::~WindowPicker() = default;

// The list is updated before the grabs so that they go to the current records. All listed windows
// are grabbed, not just those matching the search text, so a later search already has their
// pictures.
void WindowPicker::refreshWindows() {
    windows_->updateWindowsList();
    for (const Window& window : windows_->descriptions()) {
        window->updateCurrentImage();
        if (auto image = window->image.get())
            lastImages_.insert(window->windowID(), std::move(image));
    }
    relist();
}

WindowPickerWindow* WindowPicker::cellOf(const WindowFromUserSession& window) const {
    // The cast holds because relist() fills this grid with WindowPickerWindow cells only; a null
    // cell stays null.
    return static_cast<WindowPickerWindow*>(grid_->cell(windowPickerKeyOf(window)));
}

// Rebuilds the grid in the finder's order. The selection is not touched: a chosen window that the
// search text hides stays selected, and Select still reports it.
void WindowPicker::relist() {
    const WindowFinder::Records listed = windows_->matchingAny(searchText_);
    QStringList keys;
    QHash<QString, Window> byKey;
    for (const Window& window : listed) {
        const QString key = windowPickerKeyOf(*window);
        // One cell per window id, the first record winning: ids 7, 9, 7 give the keys "7" and "9".
        if (byKey.contains(key))
            continue;
        keys << key;
        byKey.insert(key, window);
        // A record with a picture renews the kept one; a record without gets the kept one back, so
        // its cell does not go blank after the list was read afresh.
        if (auto image = window->image.get())
            lastImages_.insert(window->windowID(), std::move(image));
        else if (const auto kept = lastImages_.constFind(window->windowID()); kept != lastImages_.constEnd())
            window->image.set(*kept);
    }
    grid_->setKeys(keys, [this, &byKey](const QString& key) {
        auto* cell = new WindowPickerWindow(byKey.value(key));
        connect(cell, &WindowPickerWindow::clicked, this, [this, cell] { clickedCell(cell); });
        // report() takes the window by value, so the record stays alive even if the handler
        // destroys the cell.
        connect(cell, &WindowPickerWindow::doubleClicked, this, [this, cell] { report(true, cell->window()); });
        return cell;
    });
    for (const QString& key : keys) {
        auto* cell = static_cast<WindowPickerWindow*>(grid_->cell(key));
        const Window& window = byKey[key];
        // A cell kept from an earlier listing may still hold the old record of its window; it is
        // given the new one, picture included.
        if (cell->window() != window)
            cell->setWindow(window);
        // Compares the windows, not the pointers, so the mark survives a change of records.
        cell->setSelected(selected_ && *selected_ == *window);
    }    // Select with nothing chosen would add nothing.
    select_->setEnabled(selected_ != nullptr);
}

void WindowPicker::clickedCell(WindowPickerWindow* cell) {
    selected_ = cell->window();
    // The callback may delete this picker, so relist() runs only if it is still there.
    const QPointer<WindowPicker> self(this);
    if (onSelected_)
        onSelected_(selected_);
    if (self)
        relist();
}

void WindowPicker::report(bool accepted, Window window) {
    // A copy: the handler may let go of this picker.
    if (const Handler handler = handler_)
        handler(accepted, window);
}

} // namespace mbw

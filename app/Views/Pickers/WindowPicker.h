#pragma once
// The window picker's content: a search field, a scrolling grid of the other applications' windows (three
// columns, one cell per window) and a row with Cancel and Select. It reports through two callbacks and remembers
// no result: each further action of the kind reports again, and its host closes it on the first.
//
//   single click on a cell       selected := that window, then onSelected(window)
//   double click on a cell       handler(true, that window)
//   Select, Return               handler(true, selected); Select is disabled until a cell was clicked
//   Cancel, Escape anywhere      handler(false, null)
//
// The list is the finder's matchingAny(search text), read again whenever the text or the selection changes; the
// picker itself never refreshes it, except once in refreshWindows(), which its host calls when it opens.
//
// Main thread only.
#include "app/Views/Pickers/WindowPickerWindow.h"

#include "MBWVideo2/Window/Finder/WindowFinder.h"

#include <QHash>
#include <QWidget>

#include <functional>
#include <memory>

class QPushButton;

namespace mbw {

class PickerGrid;
class SearchBar;

class WindowPicker : public QWidget {
    Q_OBJECT
public:
    using Window = std::shared_ptr<WindowFromUserSession>;
    using Handler = std::function<void(bool accepted, const Window& window)>;
    using OnSelected = std::function<void(const Window& window)>;

    static constexpr int kColumns = 3;

    // Absent callbacks are skipped.
    WindowPicker(std::shared_ptr<WindowFinder> windows, Handler handler, OnSelected onSelected,
                 QWidget* parent = nullptr);
    ~WindowPicker() override;

    // Reads the window server's list afresh and grabs each listed window's picture now, so that the cells show
    // thumbnails from the start; a window whose grab fails keeps the last picture this picker had of it.
    void refreshWindows();

    const Window& selected() const { return selected_; }
    const QString& searchText() const { return searchText_; }
    SearchBar* searchBar() const { return searchBar_; }
    PickerGrid* grid() const { return grid_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* selectButton() const { return select_; }
    // The cell of that window while it is listed, else null.
    WindowPickerWindow* cellOf(const WindowFromUserSession& window) const;

private:
    // The grid over the finder's matches of the search text.
    void relist();
    void clickedCell(WindowPickerWindow* cell);
    void report(bool accepted, Window window);

    const std::shared_ptr<WindowFinder> windows_;
    const Handler handler_;
    const OnSelected onSelected_;
    Window selected_;
    QString searchText_;
    // A window's last picture by window id: a refresh of the list makes records without one.
    QHash<std::uint32_t, std::shared_ptr<const platform::PixelBuffer>> lastImages_;

    SearchBar* searchBar_ = nullptr;
    PickerGrid* grid_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* select_ = nullptr;
};

} // namespace mbw

#pragma once
// The grid of the three pickers: cells in a fixed number of columns, 8 pixels apart, rows as tall as their tallest
// cell, laid out from the top left inside the caller's scroll area. Cells are keyed (a window id, a desktop-entry
// id): a new list keeps the widgets of the keys it still holds, in the new order, so a cell's hover and selection
// survive a refresh; cells of keys no longer listed are hidden at once and deleted later.
//
// Main thread only.
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace mbw {

class PickerGrid : public QWidget {
    Q_OBJECT
public:
    explicit PickerGrid(QWidget* parent = nullptr);
    ~PickerGrid() override;

    static constexpr int kSpacing = 8;

    // At least 1; a smaller number counts as 1.
    void setColumns(int columns);
    int columns() const;

    // Makes the cell of a key not shown yet; the grid takes ownership.
    using CellMaker = std::function<QWidget*(const QString& key)>;
    // Shows exactly `keys` (duplicates after the first are ignored), in that order.
    void setKeys(const QStringList& keys, const CellMaker& make);
    QStringList keys() const;
    // The cell of `key`, or null.
    QWidget* cell(const QString& key) const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // A cell's LayoutRequest (its height changed) lays the grid out again.
    bool event(QEvent* event) override;

private:
    void relayout();

    struct Private;
    std::unique_ptr<Private> d_;
};

} // namespace mbw

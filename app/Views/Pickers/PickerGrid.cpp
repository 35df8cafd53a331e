/*
 * Lays keyed cell widgets out in equal columns and tells the surrounding layout how tall the
 * result is for a given width. An ordered key list decides the places and a hash of guarded
 * pointers finds the widgets, so a cell deleted elsewhere reads as null and leaves its place
 * blank. New columns, new keys, resizes and layout requests all end in relayout(). It measures
 * rows as heightForWidth() does, so the two must change together.
 */
#include "app/Views/Pickers/PickerGrid.h"

#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QResizeEvent>

#include <algorithm>
#include <vector>

namespace mbw {

// The column count stays at least 1, because widths are divided by it and the row loops step by
// it. The list holds a key once, and the hash has an entry for it.
struct PickerGrid::Private {
    int columns = 1;
    QStringList keys;
    QHash<QString, QPointer<QWidget>> cells;
};

PickerGrid::PickerGrid(QWidget* parent) : QWidget(parent), d_(std::make_unique<Private>()) {
    // A scroll area that resizes its widget asks the size policy, not this class, whether the height follows the
    // width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

PickerGrid::~PickerGrid() = default;

void PickerGrid::setColumns(int columns) {
    const int wanted = std::max(1, columns);
    if (wanted == d_->columns)
        return;
    d_->columns = wanted;
    relayout();
    updateGeometry();
}

int PickerGrid::columns() const {
    return d_->columns;
}

void PickerGrid::setKeys(const QStringList& keys, const CellMaker& make) {
    QStringList shown;
    QHash<QString, QPointer<QWidget>> kept;
    for (const QString& key : keys) {
        if (kept.contains(key))
            continue;
        // Taken out of the old hash, not just looked up, so that what remains there after the loop
        // is what must be removed. A cell that died in the meantime comes back null and is made
        // anew.
        QPointer<QWidget> cell = d_->cells.take(key);
        if (!cell && make) {
            cell = make(key);
            if (cell) {
                cell->setParent(this);
                // A child given to a parent that is already visible stays hidden until it is
                // shown.
                cell->show();
            }
        }
        if (!cell)
            continue;
        kept.insert(key, cell);
        shown << key;
    }
    // What is left was not listed again. Deleted later: the new list may come from inside one of those cells'
    // own events (a click).
    for (const QPointer<QWidget>& gone : std::as_const(d_->cells)) {
        if (gone) {
            gone->hide();
            gone->deleteLater();
        }
    }
    d_->cells = std::move(kept);
    d_->keys = std::move(shown);
    relayout();
    updateGeometry();
}

QStringList PickerGrid::keys() const {
    return d_->keys;
}

QWidget* PickerGrid::cell(const QString& key) const {
    return d_->cells.value(key).data();
}

namespace {

// The gaps come off before the division: 408 pixels in 2 columns give (408 - 8) / 2 = 200 each.
// The result is at least 1, even when the gaps alone exceed the width.
int columnWidth(int width, int columns) {
    return std::max(1, (width - (columns - 1) * PickerGrid::kSpacing) / columns);
}

int cellHeight(const QWidget& cell, int width) {
    const int height = cell.hasHeightForWidth() ? cell.heightForWidth(width) : -1;
    return height >= 0 ? height : cell.sizeHint().height();
}

} // namespace

int PickerGrid::heightForWidth(int width) const {
    const int columns = d_->columns;
    const int column = columnWidth(width, columns);
    int total = 0;
    int rows = 0;
    for (int first = 0; first < d_->keys.size(); first += columns) {
        int row = 0;
        for (int i = first; i < std::min<int>(first + columns, d_->keys.size()); ++i) {
            if (const QWidget* cell = d_->cells.value(d_->keys[i]).data())
                row = std::max(row, cellHeight(*cell, column));
        }
        total += row;
        ++rows;
    }
    // Gaps lie only between rows: 3 rows add 2 * 8 = 16 pixels, and an empty grid is 0 high.
    return total + std::max(0, rows - 1) * kSpacing;
}

QSize PickerGrid::sizeHint() const {
    int widest = 0;
    for (const QPointer<QWidget>& cell : std::as_const(d_->cells)) {
        if (cell)
            widest = std::max(widest, cell->sizeHint().width());
    }
    const int width = d_->columns * widest + (d_->columns - 1) * kSpacing;
    return QSize(width, heightForWidth(width));
}

void PickerGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

bool PickerGrid::event(QEvent* event) {
    // A cell whose height changed (its thumbnail arrived) asks its parent for a new layout.
    if (event->type() == QEvent::LayoutRequest) {
        relayout();
        updateGeometry();
    }
    return QWidget::event(event);
}

void PickerGrid::relayout() {
    const int columns = d_->columns;
    const int column = columnWidth(width(), columns);
    int y = 0;
    for (int first = 0; first < d_->keys.size(); first += columns) {
        const int last = std::min<int>(first + columns, d_->keys.size());
        int row = 0;
        for (int i = first; i < last; ++i) {
            if (const QWidget* cell = d_->cells.value(d_->keys[i]).data())
                row = std::max(row, cellHeight(*cell, column));
        }
        for (int i = first; i < last; ++i) {
            if (QWidget* cell = d_->cells.value(d_->keys[i]).data())
                cell->setGeometry((i - first) * (column + kSpacing), y, column, row);
        }
        y += row + kSpacing;
    }
}

} // namespace mbw

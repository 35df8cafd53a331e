#pragma once
// The grid of candidate applications of the web-page and application pickers: one cell per candidate, its icon
// (or a "?" square) above its name; the chosen one (or the first while nothing is chosen) framed and tinted in the
// accent colour. The choice belongs to the caller: a click reports it through picked(), and the caller sets it back
// with setSelected(). Columns follow the grid's own width.
//
// Main thread only.
#include "MBWShared2/Apps/PossibleApp.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace mbw {

class PickerGrid;

// One candidate: its icon at 96 x 96 (or a tinted rounded square with a "?"), its name below. A click reports it.
class AppView : public QWidget {
    Q_OBJECT
public:
    explicit AppView(PossibleApp anApp, QWidget* parent = nullptr);
    const PossibleApp& anApp() const { return anApp_; }
    void setApp(PossibleApp anApp);

    // The width of every cell's content: one column's pitch less the cell's padding on both sides.
    static constexpr int kContentWidth = 101;

    QSize sizeHint() const override;

Q_SIGNALS:
    void clicked(const PossibleApp& app);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QRect nameRect() const;

    PossibleApp anApp_;
};

class IconPicker : public QWidget {
    Q_OBJECT
public:
    explicit IconPicker(QWidget* parent = nullptr);
    ~IconPicker() override;

    // Candidates with pairwise different ids, shown in this order.
    void setApps(std::vector<PossibleApp> apps);
    const std::vector<PossibleApp>& apps() const;
    void setSelected(std::optional<PossibleApp> selected);
    const std::optional<PossibleApp>& selected() const;
    // selected() when set, else the first candidate, else none.
    std::optional<PossibleApp> effectiveSelection() const;

    // Columns for a measured width: width / 121, at least 1.
    static int columnsForWidth(double width);
    int columns() const;
    // The last measured size; 400 x 20 until the first measurement, which comes one main-queue turn after a
    // resize that changes either side by more than 1.
    QSizeF viewSize() const;
    // The grid, for its cells.
    PickerGrid* grid() const;

    // Width of a column when counting columns: the icon's 96 plus 25.
    static constexpr double kColumnPitch = 121;
    // Padding between a cell's border and its application.
    static constexpr int kCellPadding = 10;

Q_SIGNALS:
    // A click on a candidate's cell, also when it is already the choice.
    void picked(const PossibleApp& app);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

// The framed areas of the pickers: the border of a rounded rectangle drawn inside the edge of `rect`. What it frames
// is painted first, clipped to roundedRectPath(rect, cornerRadius).
QPainterPath roundedRectPath(const QRectF& rect, double cornerRadius = 5);
void drawRoundedBorder(QPainter& painter, const QRectF& rect, const QColor& color, double lineWidth = 1,
                       double cornerRadius = 5);

} // namespace mbw

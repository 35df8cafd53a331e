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
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace mbw {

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

signals:
    // A click on a candidate's cell, also when it is already the choice.
    void picked(const PossibleApp& app);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

// The framed areas of the pickers: `rect` clipped to a rounded rectangle and its border drawn inside the edge.
void drawRoundedBorder(QPainter& painter, const QRectF& rect, const QColor& color, double lineWidth = 1,
                       double cornerRadius = 5);

} // namespace mbw

#pragma once
// The heights the workspace's side panes line up their header rows and footer bars at. Nothing changes them while
// the program runs; panels read them when they build their rows.
//
// A header row reports its own height through a HeaderHeightReader; the readers of one subtree combine to the
// tallest (HeaderHeightKey). Nothing in the program acts on the value yet.
//
// Main thread only.

#include <QObject>

class QWidget;

namespace mbw {

struct HeaderAndFooterSizing {
    double titleHeight = 44.0;
    double footerHeight = 38.0;

    static HeaderAndFooterSizing& shared();
};

// `row` at least titleHeight tall (its content centred in that height), reporting its height.
void titleFrame(QWidget* row);
// `bar` at least footerHeight tall.
void footerFrame(QWidget* bar);

// Reports the height of the widget it backs (its parent, which owns it).
class HeaderHeightReader final : public QObject {
    Q_OBJECT
public:
    explicit HeaderHeightReader(QWidget* backed);

    // The backed widget's height now.
    double height() const;
};

// The heights the readers report, combined.
struct HeaderHeightKey {
    static constexpr double defaultValue = 0.0;
    // The larger of the two.
    static double reduce(double value, double next);
    // The combined height of the readers in `subtree`, itself included; defaultValue with none.
    static double value(const QWidget* subtree);
};

} // namespace mbw

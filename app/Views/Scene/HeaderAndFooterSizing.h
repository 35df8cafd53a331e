#pragma once
// The heights the workspace's side panes line up their header rows and footer bars at. Nothing changes them while
// the program runs; panels read them when they build their rows.
//
// Main thread only.

class QWidget;

namespace mbw {

struct HeaderAndFooterSizing {
    double titleHeight = 44.0;
    double footerHeight = 38.0;

    static HeaderAndFooterSizing& shared();
};

// `row` at least titleHeight tall (its content centred in that height).
void titleFrame(QWidget* row);
// `bar` at least footerHeight tall.
void footerFrame(QWidget* bar);

} // namespace mbw

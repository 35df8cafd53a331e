#pragma once
// One padded row of buttons made by the caller: 8 around the row, and the default spacing plus 8 between two
// buttons. Buttons are drawn plain (flat push buttons, auto-raised tool buttons). Main thread.

#include <QWidget>

#include <vector>

namespace mbw {

class ButtonBar final : public QWidget {
public:
    // Takes the buttons (any widgets) in display order and becomes their parent.
    explicit ButtonBar(const std::vector<QWidget*>& buttons, QWidget* parent = nullptr);

    // The gap between two neighbouring buttons: the style's default spacing plus 8.
    int gap() const;
};

} // namespace mbw

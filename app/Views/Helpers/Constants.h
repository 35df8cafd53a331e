#pragma once
// The views' shared sizes, fonts and grey button colours, grouped by the area that reads them, and
// ObservableConstants: the grey that suits the current light or dark appearance, republished when it changes.
//
//   button->setIconSize(QSize(Constants::Tools::iconWidth, Constants::Tools::iconHeight));
//   label->setFont(fontFor(Constants::Tools::labelFont()));
//
// Sizes are in device-independent pixels. The fixed members are constants; the three that the launch adjusts
// (cornerRadius, labelFont, sectionTitleFont) are read through functions and change only in
// Constants::adjustForOSVersion(). Reads are safe from any thread; the adjustment runs once per process.

#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Published.h"

#include <QColor>
#include <QFont>
#include <QPalette>

namespace mbw {

// The text styles views ask for; fontFor() makes them from the application's font.
enum class TextStyle { headline = 1, subheadline, caption };

// headline: the application font in bold; subheadline and caption: 11/13 and 10/13 of its size (their ratios to
// the body text on the system the look comes from), never under 8 points. Main thread (reads the application's
// font).
QFont fontFor(TextStyle style);

struct Constants {
    Constants() = delete;

    // Once per process, at launch before the main windows are built: square corners everywhere, and the fonts of
    // the newest system (the transport bar's texts in headline). Touching it again changes nothing.
    static void adjustForOSVersion();

    struct UI {
        // 6 until the launch adjustment, 0 after it.
        static double cornerRadius();
        static constexpr double barMinimumHeight = 44.0;
        static constexpr double dividerMaximumHeight = 24.0;
    };
    struct Scene {
        static constexpr double initialIconSize = 32.0;
        static constexpr double initialIconPadding = 5.0;
    };
    struct Tools {
        static constexpr int iconWidth = 24;
        static constexpr int iconHeight = 24;
        // subheadline until the launch adjustment, headline after it.
        static TextStyle labelFont();
    };
    struct Storyboard {
        static constexpr double buttonSize = 48.0;
    };
    struct Properties {
        // headline (older systems took caption; we take the newest side).
        static TextStyle sectionTitleFont();
    };
    // The whole palette of button tints: enabled and disabled greys for each appearance.
    struct Colours {
        static QColor darkButtonTemplate() { return QColor(160, 160, 160); }
        static QColor lightButtonTemplate() { return QColor(120, 120, 120); }
        static QColor darkButtonDisabled() { return QColor(87, 87, 87); }
        static QColor lightButtonDisabled() { return QColor(191, 191, 191); }
    };
};

// The enabled or disabled grey for a dark or light appearance.
QColor buttonColor(bool enabled, bool darkMode);
// An icon's tint in `appearance`: its accent colour (Highlight) when `highlighted`, else the enabled grey.
QColor buttonTint(bool highlighted, const QPalette& appearance);

// Gives a view the enabled grey of the application's current appearance and announces a change when the
// appearance changes. Each view that needs it makes its own. Main thread.
class ObservableConstants final : public platform::ObservableObject {
public:
    ObservableConstants();

    // The enabled grey for the current appearance.
    platform::Published<QColor> buttonTemplateColor;
    // White until made; from then on the same as buttonTemplateColor.
    platform::Published<QColor> whiteColour;

    // Recomputes both colours from the application's current appearance (not from `appearance`), then announces
    // the change once more.
    void appearanceDidChange(const QPalette& appearance);
    // The enabled or disabled grey of the application's current appearance.
    QColor buttonColor(bool enabled) const;

private:
    platform::CancellableSet subscriptions_;
};

} // namespace mbw

/*
 * Turns text styles into fonts, holds the few look settings that change at launch, and picks
 * button greys by appearance. The launch adjustment writes atomics that the getters read, so a
 * caller that read a value earlier has to read it again to see the change. ObservableConstants
 * sends each appearance change through the same choice of grey and publishes the result.
 */
#include "app/Views/Helpers/Constants.h"

#include "MBWShared2/Serial/ProcessInfoFacts.h"
#include "MBWShared2/Views/Appearance.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QGuiApplication>

#include <algorithm>
#include <atomic>

namespace mbw {
namespace {

// The adjustable members. Atomics: any thread may read while the launch adjusts them.
std::atomic<double> cornerRadiusValue{6.0};
std::atomic<TextStyle> labelFontValue{TextStyle::subheadline};
std::atomic<TextStyle> sectionTitleFontValue{TextStyle::headline};

// Smaller text stops being readable on common screens.
constexpr double kSmallestReadable = 8.0;

} // namespace

QFont fontFor(TextStyle style) {
    QFont font = QGuiApplication::font();
    // A font sized in pixels reports a point size of -1, so 10 is used instead. From base 13 the
    // smaller styles come to 11 and 10 points; from base 9 both would fall below 8 and are raised
    // to it.
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    switch (style) {
    case TextStyle::headline:
        font.setBold(true);
        break;
    case TextStyle::subheadline:
        font.setPointSizeF(std::max(kSmallestReadable, base * 11.0 / 13.0));
        break;
    case TextStyle::caption:
        font.setPointSizeF(std::max(kSmallestReadable, base * 10.0 / 13.0));
        break;
    }
    return font;
}

void Constants::adjustForOSVersion() {
    // The block runs once for this key. It moves one of the two fonts, and the other keeps its
    // initial style.
    platform::DispatchQueue::once(std::string("mbw.Constants.adjustForOSVersion"), [] {
        cornerRadiusValue.store(0.0);
        if (ProcessInfoFacts::isBigSurOrLater())
            labelFontValue.store(TextStyle::headline);
        else
            sectionTitleFontValue.store(TextStyle::caption);
    });
}

double Constants::UI::cornerRadius() { return cornerRadiusValue.load(); }
TextStyle Constants::Tools::labelFont() { return labelFontValue.load(); }
TextStyle Constants::Properties::sectionTitleFont() { return sectionTitleFontValue.load(); }

QColor buttonColor(bool enabled, bool darkMode) {
    if (darkMode)
        return enabled ? Constants::Colours::darkButtonTemplate() : Constants::Colours::darkButtonDisabled();
    return enabled ? Constants::Colours::lightButtonTemplate() : Constants::Colours::lightButtonDisabled();
}

QColor buttonTint(bool highlighted, const QPalette& appearance) {
    if (highlighted)
        return appearance.color(QPalette::Active, QPalette::Highlight);
    return buttonColor(true, Appearance::isDarkMode(appearance));
}

ObservableConstants::ObservableConstants()
    : buttonTemplateColor(*this, mbw::buttonColor(true, Appearance::isDarkMode())),
      whiteColour(*this, QColor(Qt::white)) {
    // The handler captures this, so its subscription is kept in subscriptions_, beside the colours
    // it updates.
    Appearance::appearanceChanged()
        .sink([this](const QPalette& appearance) { appearanceDidChange(appearance); })
        .store(subscriptions_);
    // Takes whiteColour from its initial white to the grey without waiting for a first change.
    appearanceDidChange(QGuiApplication::palette());
}

void ObservableConstants::appearanceDidChange(const QPalette&) {
    // Set first, because whiteColour copies the value stored here.
    buttonTemplateColor.set(mbw::buttonColor(true, Appearance::isDarkMode()));
    whiteColour.set(buttonTemplateColor.get());
    objectWillChange().send(platform::Unit{});
}

QColor ObservableConstants::buttonColor(bool enabled) const { return mbw::buttonColor(enabled, Appearance::isDarkMode()); }

} // namespace mbw

#pragma once
// Light or dark: whether the application (or one widget) shows a dark appearance, and a process-wide stream of
// the application's appearance changes. An appearance is a palette; it is dark when its window background is
// darker than the text drawn on it. Main thread.

#include "Platform/Reactive/PassthroughSubject.h"

#include <QPalette>

class QWidget;

namespace mbw::Appearance {

bool isDarkMode(const QPalette& appearance);
// The application's palette. False while no QGuiApplication exists.
bool isDarkMode();
// The widget's own palette (what it inherits and what was set on it). Widgets take up a new application palette
// from queued events, so just after a change they may still answer for the old one.
bool isDarkMode(const QWidget& view);

// The one subject that delivers the application's new palette each time it changes, one value per change.
// Subscribers get the changes that follow their subscription, not the current palette: read isDarkMode() first.
// The first call made while a QGuiApplication exists starts the watching, once per process; until then the
// subject stays silent.
platform::PassthroughSubject<QPalette>& appearanceChanged();

} // namespace mbw::Appearance

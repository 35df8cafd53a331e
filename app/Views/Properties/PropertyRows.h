#pragma once
// The rows of the property panels: a label in the shared label column (PropertiesState) and one control to its
// right that reads and writes a binding. A row dispatches nothing itself and keeps no copy of the value: the
// binding decides what a write does. refresh() reads the binding again after the model changed; the panels rebuild
// or refresh their rows on every published state.
//
//   auto* name = new StringProperty(QStringLiteral("Name:"), nameBinding, Qt::ElideRight, parent);
//
// Labels and values are the user's or the model's: shown as plain text. Main thread only.

#include "app/Model/Store/StoreBindings.h"

#include <QColor>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace mbw {

class WrappedColorWell;

// The label cell of every row: at least the shared column's width, right-aligned, widening the column when wider.
class PropertyLabel;

class StringProperty : public QWidget {
    Q_OBJECT
public:
    StringProperty(QString label, Binding<QString> value, Qt::TextElideMode truncationMode, QWidget* parent = nullptr);
    void refresh();
    QLineEdit* field() const;
    QLabel* label() const;
};

class FilenameProperty : public QWidget {
    Q_OBJECT
public:
    // `handler`: what "Choose" does; without one the button does nothing.
    FilenameProperty(QString label, Binding<std::optional<QUrl>> value, Qt::TextElideMode truncationMode,
                     std::function<void()> handler, QWidget* parent = nullptr);
    void refresh();
    QLabel* fileName() const;
    QAbstractButton* chooseButton() const;
};

class ColourProperty : public QWidget {
    Q_OBJECT
public:
    ColourProperty(QString label, Binding<QColor> value, QWidget* parent = nullptr);
    void refresh();
    WrappedColorWell* well() const;
};

// A slider from 1 to 30 whose label shows the value as "%2.0lf".
class DoubleProperty : public QWidget {
    Q_OBJECT
public:
    DoubleProperty(QString label, Binding<double> value, QWidget* parent = nullptr);
    void refresh();
    QSlider* slider() const;
    QLabel* valueLabel() const;
};

// A toggle titled `rightLabel` beside an empty label cell; `leftLabel` is kept, not shown.
class SwitchProperty : public QWidget {
    Q_OBJECT
public:
    SwitchProperty(QString leftLabel, QString rightLabel, Binding<bool> value, QWidget* parent = nullptr);
    void refresh();
    QCheckBox* toggle() const;
};

// A label beside any control; the row takes ownership of `view`.
class CustomProperty : public QWidget {
    Q_OBJECT
public:
    CustomProperty(QString label, QWidget* view, QWidget* parent = nullptr);
    QWidget* view() const;
    QLabel* label() const;
};

} // namespace mbw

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
#include <vector>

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

private:
    Binding<QString> value_;
    PropertyLabel* label_ = nullptr;
    QLineEdit* field_ = nullptr;
};

// The file's name (its last path component), or a web page's whole address; then "Choose".
class FilenameProperty : public QWidget {
    Q_OBJECT
public:
    // `handler`: what "Choose" does; without one the button does nothing.
    FilenameProperty(QString label, Binding<std::optional<QUrl>> value, Qt::TextElideMode truncationMode,
                     std::function<void()> handler, QWidget* parent = nullptr);
    void refresh();
    QLabel* fileName() const;
    QAbstractButton* chooseButton() const;
    QLabel* label() const;

private:
    Binding<std::optional<QUrl>> value_;
    std::function<void()> handler_;
    PropertyLabel* label_ = nullptr;
    QLabel* fileName_ = nullptr;
    QAbstractButton* choose_ = nullptr;
};

class ColourProperty : public QWidget {
    Q_OBJECT
public:
    ColourProperty(QString label, Binding<QColor> value, QWidget* parent = nullptr);
    void refresh();
    // Takes `value` as the binding from now on (the well writes through it) and shows its colour.
    void rebind(Binding<QColor> value);
    WrappedColorWell* well() const;
    QLabel* label() const;

private:
    PropertyLabel* label_ = nullptr;
    WrappedColorWell* well_ = nullptr;
};

// A slider from 1 to 30 in steps of 5 whose label shows the value as "%2.0lf". The end 30 is a position of its
// own (1, 6, ..., 26, 30), so the slider can always return to it. A value between positions is shown at the
// nearest one and written only when the user moves the slider.
class DoubleProperty : public QWidget {
    Q_OBJECT
public:
    DoubleProperty(QString label, Binding<double> value, QWidget* parent = nullptr);
    void refresh();
    QSlider* slider() const;
    QLabel* valueLabel() const;
    QLabel* label() const;

    // The values of the slider's positions, first to last.
    static const std::vector<double>& positions();

private:
    void userMoved(int position);
    void showValue(double value);

    Binding<double> value_;
    PropertyLabel* label_ = nullptr;
    QLabel* valueLabel_ = nullptr;
    QSlider* slider_ = nullptr;
};

// A toggle titled `rightLabel` beside an empty label cell; `leftLabel` is kept, not shown.
class SwitchProperty : public QWidget {
    Q_OBJECT
public:
    SwitchProperty(QString leftLabel, QString rightLabel, Binding<bool> value, QWidget* parent = nullptr);
    void refresh();
    QCheckBox* toggle() const;
    const QString& leftLabel() const { return leftLabel_; }

private:
    QString leftLabel_;
    Binding<bool> value_;
    QCheckBox* toggle_ = nullptr;
};

// A label beside any control; the row takes ownership of `view`.
class CustomProperty : public QWidget {
    Q_OBJECT
public:
    CustomProperty(QString label, QWidget* view, QWidget* parent = nullptr);
    QWidget* view() const;
    QLabel* label() const;

private:
    PropertyLabel* label_ = nullptr;
    QWidget* view_ = nullptr;
};

} // namespace mbw

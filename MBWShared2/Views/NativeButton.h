#pragma once
// A standard push button described by a value: a title (plain or styled), an optional keyboard equivalent and an
// action. update() applies a new description, as a re-render does: the button then shows its titles and runs its
// action, and the action of every earlier description never runs again. Main thread, like every widget.
//
// Titles follow one rule (see update()). The keyboard equivalent answers its key anywhere in the button's window
// while the window is active, as a click of the button would (so not while the button is disabled).

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QShortcut;

namespace mbw {

// A styled title: its text with the font and the text colour it is drawn in (absent: the button's own).
struct AttributedTitle {
    QString text;
    std::optional<QFont> font;
    std::optional<QColor> colour;

    bool operator==(const AttributedTitle&) const = default;
};

class NativeButton : public QPushButton {
public:
    // `returnKey`: the Return key (`return` is a C++ keyword).
    enum class KeyEquivalent { escape = 1, returnKey, none };
    using Action = std::function<void()>;

    struct Description {
        std::optional<QString> title;
        std::optional<AttributedTitle> attributedTitle;
        std::optional<KeyEquivalent> keyEquivalent;
        Action action;
    };

    // A button with a plain title (and no styled one).
    NativeButton(const QString& title, std::optional<KeyEquivalent> keyEquivalent, Action action,
                 QWidget* parent = nullptr);
    explicit NativeButton(const Description& description, QWidget* parent = nullptr);

    // Applies `description`:
    // - titles: a title alone is shown plain; a styled title alone is shown with its font and colour; with
    //   neither, the button shows an empty title; with both, the button keeps the title it had;
    // - the keyboard equivalent: Escape, Return (and the keypad's Enter), or none for `none` and for an absent one;
    // - the action: replaces the previous one, even while that one is running (it finishes; it never runs again).
    void update(const Description& description);
    using QPushButton::update;

    // The keyboard equivalent in force: `none` when the button answers no key.
    KeyEquivalent keyEquivalent() const { return keyEquivalent_; }

private:
    void applyTitles(const Description& description);
    void applyKeyEquivalent(KeyEquivalent key);
    void clearStyle();

    KeyEquivalent keyEquivalent_ = KeyEquivalent::none;
    std::vector<QShortcut*> shortcuts_;
    // Whether the font or text colour now in use came from a styled title (and is ours to reset).
    bool styledFont_ = false;
    bool styledColour_ = false;
};

// The raw values: U+001B for escape, U+000D for return, the empty string for none.
QString rawValue(NativeButton::KeyEquivalent key);
// The case whose raw value is `rawValue`; absent for any other string.
std::optional<NativeButton::KeyEquivalent> keyEquivalentFromRawValue(const QString& rawValue);

} // namespace mbw

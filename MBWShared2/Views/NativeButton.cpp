/*
 * Turns a description into the state of a push button. Construction and later changes take the
 * same path through update(), which sets the titles, then the shortcuts, then the click handler.
 * Two flags remember which parts of the look came from a styled title, and the list of shortcuts
 * belongs to the key equivalent in force, so each update can undo what an earlier one left.
 */
#include "MBWShared2/Views/NativeButton.h"

#include "MBWShared2/Views/ActionTrampoline.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <QKeySequence>
#include <QPalette>
#include <QShortcut>

namespace mbw {

NativeButton::NativeButton(const QString& title, std::optional<KeyEquivalent> keyEquivalent, Action action,
                           QWidget* parent)
    : NativeButton(Description{title, std::nullopt, keyEquivalent, std::move(action)}, parent) {}

NativeButton::NativeButton(const Description& description, QWidget* parent) : QPushButton(parent) {
    // It keeps to the size of its title in both directions.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    update(description);
}

void NativeButton::update(const Description& description) {
    MBW_ASSERT_MAIN_QUEUE();
    applyTitles(description);
    applyKeyEquivalent(description.keyEquivalent.value_or(KeyEquivalent::none));
    // The description is const, so the action is copied first and the handler owns that copy; the
    // caller's description may go afterwards.
    Action action = description.action;
    onAction<QAbstractButton>(*this, [action = std::move(action)](QAbstractButton&) {
        if (action)
            action();
    });
}

void NativeButton::applyTitles(const Description& description) {
    const auto& title = description.title;
    const auto& styled = description.attributedTitle;
    // Leaves before any style is touched, so font and colour stay along with the text.
    if (title && styled)
        return;
    if (title) {
        clearStyle();
        setText(*title);
        return;
    }
    if (!styled) {
        clearStyle();
        setText(QString());
        return;
    }
    if (styled->font) {
        setFont(*styled->font);
        styledFont_ = true;
    } else if (styledFont_) {
        // The previous styled title had a font and this one has none, so the old font must not
        // linger.
        setFont(QFont());
        styledFont_ = false;
    }
    if (styled->colour) {
        QPalette colours = palette();
        for (auto role : {QPalette::ButtonText, QPalette::WindowText})
            colours.setColor(role, *styled->colour);
        setPalette(colours);
        styledColour_ = true;
    } else if (styledColour_) {
        setPalette(QPalette());
        styledColour_ = false;
    }
    setText(styled->text);
}

// Resets only what the flags mark: a button that never had a styled title keeps a font or palette
// set on it from outside.
void NativeButton::clearStyle() {
    // An empty font or palette resolves nothing of its own: the button inherits again.
    if (styledFont_)
        setFont(QFont());
    if (styledColour_)
        setPalette(QPalette());
    styledFont_ = false;
    styledColour_ = false;
}

void NativeButton::applyKeyEquivalent(KeyEquivalent key) {
    // An unchanged key keeps its shortcuts, so repeated updates don't rebuild them.
    if (key == keyEquivalent_)
        return;
    // Without this the former key would go on clicking the button after a change from escape to
    // returnKey.
    for (auto* shortcut : shortcuts_)
        delete shortcut;
    shortcuts_.clear();
    keyEquivalent_ = key;

    std::vector<int> keys;
    switch (key) {
    case KeyEquivalent::escape: keys = {Qt::Key_Escape}; break;
    // Qt gives the keypad's Enter a code of its own, so this case needs two shortcuts.
    case KeyEquivalent::returnKey: keys = {Qt::Key_Return, Qt::Key_Enter}; break;
    case KeyEquivalent::none: break;
    }
    for (const int k : keys) {
        // click() does nothing while the button is disabled, as its key equivalent should.
        auto* shortcut = new QShortcut(QKeySequence(k), this, this, [this] { click(); }, Qt::WindowShortcut);
        shortcuts_.push_back(shortcut);
    }
}

QString rawValue(NativeButton::KeyEquivalent key) {
    switch (key) {
    case NativeButton::KeyEquivalent::escape: return QString(QChar(0x1b));
    case NativeButton::KeyEquivalent::returnKey: return QString(QChar(0x0d));
    case NativeButton::KeyEquivalent::none: return QString();
    }
    return QString();
}

// Searches through rawValue() itself, so the two directions cannot drift apart: U+000D fails on
// escape and matches returnKey.
std::optional<NativeButton::KeyEquivalent> keyEquivalentFromRawValue(const QString& rawValue) {
    for (auto key : {NativeButton::KeyEquivalent::escape, NativeButton::KeyEquivalent::returnKey,
                     NativeButton::KeyEquivalent::none}) {
        if (mbw::rawValue(key) == rawValue)
            return key;
    }
    return std::nullopt;
}

} // namespace mbw

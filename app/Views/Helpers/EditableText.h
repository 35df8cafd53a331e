#pragma once
// A click-to-edit line of text over a binding: bold text that turns into a text field when clicked. Every change
// in the field is written through the binding at once; Return ends the editing with what was typed; Esc writes the
// text from before the click back and ends the editing. Losing the focus ends nothing. Given less room than its
// whole text, the shown text ends in an ellipsis and has the whole text as its tooltip; editing starts from the
// whole text.
//
//   auto* name = new EditableText(QStringLiteral("Name"), nameBinding, /*invertText*/ true, parent);
//   ... name->refresh();   // after the model changed elsewhere
//
// The text is the user's: shown as plain text, logged as an argument only. Main thread.

#include "app/Model/Store/StoreBindings.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedLayout;

namespace mbw {

class EditableText : public QWidget {
    Q_OBJECT
public:
    // `label`: the field's placeholder while editing. `invertText`: the shown text is white (the field is not).
    EditableText(QString label, Binding<QString> text, bool invertText, QWidget* parent = nullptr);
    ~EditableText() override;

    // Kept, not called: Return only ends the editing.
    std::function<void()> onCommit;
    // Called when the editing is cancelled, with the text as it was when the editing began.
    std::function<void(const std::optional<QString>&)> onEsc;

    bool isEditing() const { return editTitle_; }
    // Reads the binding again: the shown text, and the field's when it differs (so typing keeps its cursor).
    void refresh();

    // The size of what is shown now: the text, or the field while editing. Either may be narrower than the whole
    // text.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The label keeps the whole text; shownLine() is what it draws in the room it has.
    QLabel* shownText() const { return shown_; }
    QString shownLine() const;
    QLineEdit* field() const { return field_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void beginEditing();
    void commit();
    void cancel();
    void endEditing();

    Binding<QString> text_;
    bool invertText_;
    bool editTitle_ = false;
    std::optional<QString> previousValue_;
    QStackedLayout* stack_ = nullptr;
    QLabel* shown_ = nullptr;
    QLineEdit* field_ = nullptr;
    // Where a press on the shown text went down: a click is a press and a release on it.
    bool pressed_ = false;
};

} // namespace mbw

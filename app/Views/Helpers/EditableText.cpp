#include "app/Views/Helpers/EditableText.h"

#include "app/Logging/AppLogging.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QStyle>

#include <algorithm>
#include <limits>

namespace mbw {

namespace {

// Space before the text on the leading edge, shown or edited.
constexpr int kLeadingPadding = 8;

// A one-line label that, given less room than its text, draws the text cut with an ellipsis and shows the whole
// text as its tooltip. text() stays whole.
class ElidingLabel final : public QLabel {
public:
    using QLabel::QLabel;

    QString line() const {
        return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, contentsRect().width()));
    }

    // Room for the ellipsis alone: the layout may give it less than the whole text.
    QSize minimumSizeHint() const override {
        QSize size = QLabel::minimumSizeHint();
        const QMargins margins = contentsMargins();
        size.setWidth(std::min(size.width(), margins.left() + margins.right() +
                                                 fontMetrics().horizontalAdvance(QStringLiteral("\u2026"))));
        return size;
    }

    void textChanged() { updateTip(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), line(),
                              foregroundRole());
    }

    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        updateTip();
    }

    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            updateTip();
    }

private:
    void updateTip() {
        const QString tip = line() == text() ? QString() : text();
        if (toolTip() != tip)
            setToolTip(tip);
    }
};

} // namespace

EditableText::EditableText(QString label, Binding<QString> text, bool invertText, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), invertText_(invertText) {
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    shown_ = new ElidingLabel(this);
    shown_->setObjectName(QStringLiteral("editableTextShown"));
    shown_->setTextFormat(Qt::PlainText);
    shown_->setWordWrap(false);
    shown_->setContentsMargins(kLeadingPadding, 0, 0, 0);
    QFont bold = shown_->font();
    bold.setBold(true);
    shown_->setFont(bold);
    if (invertText_) {
        QPalette palette = shown_->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        shown_->setPalette(palette);
    }
    shown_->installEventFilter(this);

    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("editableTextField"));
    field_->setPlaceholderText(label);
    // A field cuts its text at 32767 characters by default, and the next keystroke would write the cut name.
    field_->setMaxLength(std::numeric_limits<int>::max());
    field_->setContentsMargins(kLeadingPadding, 0, 0, 0);
    field_->installEventFilter(this);
    // Every change goes to the model as it is typed.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& typed) { text_.set(typed); });
    connect(field_, &QLineEdit::returnPressed, this, &EditableText::commit);

    stack_->addWidget(shown_);
    stack_->addWidget(field_);
    stack_->setCurrentWidget(shown_);
    refresh();
}

EditableText::~EditableText() = default;

void EditableText::refresh() {
    const QString current = text_.get();
    if (field_->text() != current)
        field_->setText(current);
    // Only a new text asks the layout again (a tile refreshes on every step of a drag).
    if (shown_->text() == current)
        return;
    shown_->setText(current);
    static_cast<ElidingLabel*>(shown_)->textChanged();
    updateGeometry();
}

QString EditableText::shownLine() const {
    return static_cast<const ElidingLabel*>(shown_)->line();
}

QSize EditableText::sizeHint() const {
    return editTitle_ ? field_->sizeHint() : shown_->sizeHint();
}

QSize EditableText::minimumSizeHint() const {
    return editTitle_ ? field_->minimumSizeHint() : shown_->minimumSizeHint();
}

bool EditableText::eventFilter(QObject* watched, QEvent* event) {
    if (watched == shown_ && !editTitle_) {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            pressed_ = true;
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            const bool click = pressed_ && shown_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint());
            pressed_ = false;
            if (click)
                beginEditing();
            return true;
        }
    }
    if (watched == field_ && editTitle_) {
        // Esc belongs to the field while it edits, not to the window's Esc (which leaves the desk).
        if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            cancel();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EditableText::beginEditing() {
    const QString current = text_.get();
    AppLogging::ui()->info("Started editing: prev value: {}", current);
    previousValue_ = current;
    editTitle_ = true;
    field_->setText(current);
    stack_->setCurrentWidget(field_);
    // Typing goes to the field at once: there is no other way to give it the keyboard.
    field_->setFocus(Qt::MouseFocusReason);
    updateGeometry();
}

void EditableText::commit() {
    if (editTitle_)
        endEditing();
}

void EditableText::cancel() {
    if (previousValue_)
        text_.set(*previousValue_);
    if (onEsc)
        onEsc(previousValue_);
    endEditing();
}

void EditableText::endEditing() {
    editTitle_ = false;
    const bool hadFocus = field_->hasFocus();
    stack_->setCurrentWidget(shown_);
    refresh();
    if (hadFocus)
        field_->clearFocus();
}

} // namespace mbw

#include "app/Views/Properties/PropertyRows.h"

#include "app/Views/Helpers/WrappedColorWell.h"
#include "app/Views/Properties/PropertiesState.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace mbw {

// A plain-text label that elides its text, the row's way, where it gets less room than the text needs.
class PropertyLabel final : public QLabel {
public:
    PropertyLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
        setTextFormat(Qt::PlainText);
        setText(text);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        const QRect room = contentsRect();
        if (mode_ == Qt::ElideNone || fontMetrics().horizontalAdvance(text()) <= room.width()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        const QString shown = fontMetrics().elidedText(text(), mode_, room.width());
        style()->drawItemText(&painter, room, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                              foregroundRole());
    }

private:
    Qt::TextElideMode mode_;
};

namespace {

PropertyLabel* labelCell(const QString& text, Qt::TextElideMode mode, QWidget* row) {
    auto* label = new PropertyLabel(text, mode, row);
    alignedPropertyLabel(label);
    return label;
}

// Children are centred vertically unless added with an alignment of their own.
QHBoxLayout* rowLayout(QWidget* row) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// The last path component, as a file viewer names the item ("b" for "/a/b/").
QString lastPathComponent(const QUrl& url) {
    QString path = url.path();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return path.size() == 1 ? path : path.mid(slash + 1);
}

// A file is named by its last path component; a web page by its whole address, as a browser shows it: its path
// names nothing ("/" for every site's home page).
QString shownName(const QUrl& url) {
    if (url.isLocalFile() || url.scheme().isEmpty())
        return lastPathComponent(url);
    // Invisible characters and those that turn the text's direction stay encoded, as a browser's address bar keeps
    // them: decoded, an address such as ".../%E2%80%AEfdp.exe" would read as another one than the page loaded.
    const QString address = url.toDisplayString();
    QString shown;
    shown.reserve(address.size());
    for (qsizetype i = 0; i < address.size(); ++i) {
        const bool pair = address[i].isHighSurrogate() && i + 1 < address.size() && address[i + 1].isLowSurrogate();
        const char32_t character = pair ? QChar::surrogateToUcs4(address[i], address[i + 1]) : address[i].unicode();
        const qsizetype length = pair ? 2 : 1;
        if (QChar::category(character) == QChar::Other_Format)
            shown += QString::fromLatin1(address.mid(i, length).toUtf8().toPercentEncoding());
        else
            shown += address.mid(i, length);
        i += length - 1;
    }
    return shown;
}

// Button and toggle titles are shown as they are, not read for mnemonics.
QString verbatimTitle(QString title) { return title.replace(QLatin1Char('&'), QStringLiteral("&&")); }

} // namespace

// ---- StringProperty

StringProperty::StringProperty(QString label, Binding<QString> value, Qt::TextElideMode truncationMode,
                               QWidget* parent)
    : QWidget(parent), value_(std::move(value)) {
    auto* layout = rowLayout(this);
    label_ = labelCell(label, truncationMode, this);
    field_ = new QLineEdit(this);
    // A field keeps 32767 characters by default: a longer value (a pasted window pattern) would show cut, and the
    // next keystroke would store the cut text.
    field_->setMaxLength(std::numeric_limits<int>::max());
    field_->setPlaceholderText(label);
    field_->setText(value_.get());
    // Every edit goes through at once; Return and leaving the field add nothing.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { value_.set(text); });
    layout->addWidget(label_);
    layout->addWidget(field_, 1);
}

void StringProperty::refresh() {
    const QString value = value_.get();
    if (field_->text() == value)
        return;
    // Typing echoes back equal, so this only runs for changes made elsewhere (undo, another view).
    const int cursor = field_->cursorPosition();
    field_->setText(value);
    if (field_->hasFocus())
        field_->setCursorPosition(std::min<int>(cursor, static_cast<int>(value.size())));
}

QLineEdit* StringProperty::field() const { return field_; }
QLabel* StringProperty::label() const { return label_; }

// ---- FilenameProperty

FilenameProperty::FilenameProperty(QString label, Binding<std::optional<QUrl>> value, Qt::TextElideMode truncationMode,
                                   std::function<void()> handler, QWidget* parent)
    : QWidget(parent), value_(std::move(value)), handler_(std::move(handler)) {
    auto* layout = rowLayout(this);
    label_ = labelCell(label, truncationMode, this);
    // A long file name gives way (elided in the middle) rather than widening the pane.
    fileName_ = new PropertyLabel(QString(), Qt::ElideMiddle, this);
    fileName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* choose = new QPushButton(tr("Choose"), this);
    choose_ = choose;
    connect(choose, &QPushButton::clicked, this, [this] {
        if (handler_)
            handler_();
    });
    layout->addWidget(label_);
    layout->addWidget(fileName_, 1);
    layout->addWidget(choose);
    refresh();
}

void FilenameProperty::refresh() {
    const std::optional<QUrl> value = value_.get();
    const QString name = value ? shownName(*value) : QString();
    fileName_->setText(name);
    fileName_->setToolTip(name);
}

QLabel* FilenameProperty::fileName() const { return fileName_; }
QAbstractButton* FilenameProperty::chooseButton() const { return choose_; }
QLabel* FilenameProperty::label() const { return label_; }

// ---- ColourProperty

ColourProperty::ColourProperty(QString label, Binding<QColor> value, QWidget* parent) : QWidget(parent) {
    auto* layout = rowLayout(this);
    label_ = labelCell(label, Qt::ElideNone, this);
    well_ = new WrappedColorWell(std::move(value), this);
    well_->setFixedSize(38, 28);
    layout->addWidget(label_);
    layout->addWidget(well_);
    layout->addSpacing(10);
    layout->addStretch(1);
}

void ColourProperty::refresh() { well_->refresh(); }
void ColourProperty::rebind(Binding<QColor> value) { well_->rebind(std::move(value)); }
WrappedColorWell* ColourProperty::well() const { return well_; }
QLabel* ColourProperty::label() const { return label_; }

// ---- DoubleProperty

const std::vector<double>& DoubleProperty::positions() {
    // From 1 in steps of 5, and the range's end: without it the default 30 could not be chosen again.
    static const std::vector<double> values{1, 6, 11, 16, 21, 26, 30};
    return values;
}

DoubleProperty::DoubleProperty(QString label, Binding<double> value, QWidget* parent)
    : QWidget(parent), value_(std::move(value)) {
    auto* layout = rowLayout(this);
    label_ = labelCell(label, Qt::ElideNone, this);
    valueLabel_ = new QLabel(this);
    valueLabel_->setTextFormat(Qt::PlainText);
    valueLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Room for two digits, so the slider does not move as the number changes.
    valueLabel_->setMinimumWidth(valueLabel_->fontMetrics().horizontalAdvance(QStringLiteral("30")));
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, static_cast<int>(positions().size()) - 1);
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    connect(slider_, &QSlider::valueChanged, this, &DoubleProperty::userMoved);
    layout->addWidget(label_);
    layout->addWidget(valueLabel_);
    layout->addWidget(slider_, 1);
    refresh();
}

void DoubleProperty::refresh() {
    const double value = value_.get();
    const std::vector<double>& values = positions();
    int nearest = 0;
    for (int i = 1; i < static_cast<int>(values.size()); ++i)
        if (std::abs(values[i] - value) < std::abs(values[nearest] - value))
            nearest = i;
    {
        // Following the model is no move of the user's.
        const QSignalBlocker quiet(slider_);
        slider_->setValue(nearest);
    }
    showValue(value);
}

void DoubleProperty::userMoved(int position) {
    const double value = positions().at(static_cast<std::size_t>(position));
    value_.set(value);
    // The slider stays where the user put it; the next refresh shows what the model took.
    showValue(value);
}

void DoubleProperty::showValue(double value) { valueLabel_->setText(QString::asprintf("%2.0lf", value)); }

QSlider* DoubleProperty::slider() const { return slider_; }
QLabel* DoubleProperty::valueLabel() const { return valueLabel_; }
QLabel* DoubleProperty::label() const { return label_; }

// ---- SwitchProperty

SwitchProperty::SwitchProperty(QString leftLabel, QString rightLabel, Binding<bool> value, QWidget* parent)
    : QWidget(parent), leftLabel_(std::move(leftLabel)), value_(std::move(value)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 1);
    toggle_ = new QCheckBox(verbatimTitle(rightLabel));
    connect(toggle_, &QCheckBox::clicked, this, [this](bool on) { value_.set(on); });
    // The empty label keeps the toggle in line with the other rows' controls.
    column->addWidget(new CustomProperty(QString(), toggle_, this));
    refresh();
}

void SwitchProperty::refresh() {
    const QSignalBlocker quiet(toggle_);
    toggle_->setChecked(value_.get());
}

QCheckBox* SwitchProperty::toggle() const { return toggle_; }

// ---- CustomProperty

CustomProperty::CustomProperty(QString label, QWidget* view, QWidget* parent) : QWidget(parent), view_(view) {
    auto* layout = rowLayout(this);
    label_ = labelCell(label, Qt::ElideNone, this);
    layout->addWidget(label_, 0, Qt::AlignTop);
    if (view_) {
        view_->setParent(this);
        layout->addWidget(view_, 1, Qt::AlignTop);
    }
}

QWidget* CustomProperty::view() const { return view_; }
QLabel* CustomProperty::label() const { return label_; }

} // namespace mbw

#include "app/Views/Properties/TitledSection.h"

#include "app/Views/Helpers/Constants.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

namespace mbw {

namespace {

// The sides' standard padding of the style in use.
int sidePadding(const QWidget* widget) { return widget->style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, widget); }

// A header on one line, cut at the end to the width the pane gives it: a header carrying an input's name of any
// length, or with line breaks, must not widen the pane nor take a second line.
class SectionHeader final : public QLabel {
public:
    SectionHeader(const QString& text, QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setText(text);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    QSize sizeHint() const override {
        const QMargins margins = contentsMargins();
        return QSize(fontMetrics().horizontalAdvance(oneLine()), fontMetrics().height()) +
               QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    }
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect room = contentsRect();
        const QString shown = fontMetrics().elidedText(oneLine(), Qt::ElideRight, room.width());
        style()->drawItemText(&painter, room, int(Qt::AlignLeft | Qt::AlignVCenter), palette(), isEnabled(), shown,
                              foregroundRole());
    }

private:
    QString oneLine() const {
        QString line = text();
        for (QChar& c : line)
            if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                c = u' ';
        return line;
    }
};

} // namespace

QWidget* titledSection(const QString& header, double inset, QWidget* content, QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("titledSection"));
    const int side = sidePadding(section);
    const int gap = qRound(inset);

    auto* column = new QVBoxLayout(section);
    column->setSpacing(0);
    column->setContentsMargins(0, 10, 0, 10);

    // Headers may carry outside names (an input's): shown as they are.
    auto* title = new SectionHeader(header, section);
    title->setObjectName(QStringLiteral("sectionHeader"));
    title->setFont(fontFor(Constants::Properties::sectionTitleFont()));
    QPalette grey = title->palette();
    grey.setColor(QPalette::WindowText, QColor(Qt::gray));
    title->setPalette(grey);
    title->setContentsMargins(side, 2, side, 2);
    column->addWidget(title);

    // The divider spans the whole width; header and content sit inside the side padding.
    auto* divider = new QFrame(section);
    divider->setObjectName(QStringLiteral("sectionDivider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addSpacing(gap);
    column->addWidget(divider);
    column->addSpacing(gap);

    if (content) {
        auto* padded = new QWidget(section);
        padded->setObjectName(QStringLiteral("sectionContent"));
        auto* around = new QVBoxLayout(padded);
        around->setContentsMargins(side, 0, side, 0);
        around->setSpacing(0);
        content->setParent(padded);
        around->addWidget(content);
        column->addWidget(padded);
    }
    return section;
}

QWidget* propertySubsection(const QString& header, QWidget* content, QWidget* parent) {
    auto* frame = new QWidget(parent);
    frame->setObjectName(QStringLiteral("propertySubsection"));
    auto* column = new QVBoxLayout(frame);
    column->setSpacing(0);
    column->setContentsMargins(0, 10, 0, 10);
    column->addWidget(titledSection(header, 4.0, content, frame));
    // The offered width, its own height: spare room of the pane stays below it.
    frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return frame;
}

} // namespace mbw

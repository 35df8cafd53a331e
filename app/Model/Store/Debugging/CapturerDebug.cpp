/*
 * Draws the list of capturers as rows of selectable text. The constructor builds the scroll area,
 * fills it once and then subscribes; from there each announced change runs reload, which reads the
 * list afresh and rebuilds the rows. No capturer is held between reloads, just its text, so the
 * view does not prolong a capturer's life.
 */
#include "app/Model/Store/Debugging/CapturerDebug.h"

#include "MBWVideo2/Capture/Factory/IdentityText.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <typeinfo>

namespace mbw {

QString capturerDescription(const AbstractCapturer& capturer) {
    // typeid on a reference gives the object's actual class, not AbstractCapturer. A
    // FakeWindowCapturer at address 0x1f0 reads "<FakeWindowCapturer: 0x1f0>".
    return QStringLiteral("<%1: 0x%2>")
        .arg(unqualifiedClassName(typeid(capturer)),
             QString::number(reinterpret_cast<quintptr>(&capturer), 16));
}

CapturerDebug::CapturerDebug(platform::Publisher<platform::Unit> changes, CapturerList list,
                             std::shared_ptr<void> keepAlive, QWidget* parent)
    : QScrollArea(parent), list_(std::move(list)), keepAlive_(std::move(keepAlive)) {
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto* content = new QWidget;
    // The platform's caption size: a step below the application font.
    QFont caption = content->font();
    // A font set in pixels reports a point size of -1, and Qt wants a size above zero, hence the
    // lower bound. 10 points become 8.5.
    caption.setPointSizeF(std::max(1.0, caption.pointSizeF() * 0.85));
    content->setFont(caption);
    rows_ = new QVBoxLayout(content);
    rows_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWidget(content);
    reload();
    // The first fill is not a change, so the count starts again from 0.
    refreshCount_ = 0;

    changes_ = changes.sink([this](const platform::Unit&) {
        MBW_ASSERT_MAIN_QUEUE();
        reload();
    });
}

CapturerDebug::~CapturerDebug() { changes_.cancel(); }

void CapturerDebug::reload() {
    ++refreshCount_;
    QStringList texts;
    for (const auto& capturer : list_())
        if (capturer)
            texts.push_back(capturerDescription(*capturer));
    texts.sort();

    // takeAt hands the item over to the caller, and deleting an item does not delete its widget,
    // so both are deleted, the widget first while the item can still name it.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& text : texts) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel;
        // The text starts with "<", which Qt's automatic detection could take for markup and hide.
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setText(text);
        line->addWidget(label);
        line->addStretch();
        rows_->addWidget(row);
    }
}

QStringList CapturerDebug::lines() const {
    QStringList texts;
    for (int i = 0; i < rows_->count(); ++i) {
        if (const QWidget* row = rows_->itemAt(i)->widget())
            if (const auto* label = row->findChild<const QLabel*>())
                texts.push_back(label->text());
    }
    return texts;
}

} // namespace mbw

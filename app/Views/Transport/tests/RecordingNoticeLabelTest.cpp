// The recording's notice label and its tooltip as the user reads them: a notice carries a device's name, which is
// the device's own text, so whatever it holds is shown as written.

#include "ButtonsFixture.h"

#include "app/Views/Transport/RecordingNotice.h"

#include <QHelpEvent>
#include <QLabel>
#include <QTextDocument>
#include <QToolTip>

namespace transport_tests {
namespace {

using namespace mbw;

class RecordingNoticeLabelTest : public ButtonsFixture {
protected:
    void TearDown() override {
        QToolTip::hideText();
        ButtonsFixture::TearDown();
    }

    // The text of the tooltip the label shows when the pointer rests on it, as its tip reads: a tip label takes
    // what looks like markup as rich text.
    static QString shownTooltip(QLabel& label) {
        QHelpEvent event(QEvent::ToolTip, QPoint(2, 2), label.mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(&label, &event);
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* tip = qobject_cast<QLabel*>(widget);
            if (!tip || widget->objectName() != QStringLiteral("qtooltip_label") || !tip->isVisible())
                continue;
            const bool rich = tip->textFormat() == Qt::RichText ||
                              (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(tip->text()));
            if (!rich)
                return tip->text();
            QTextDocument document;
            document.setHtml(tip->text());
            return document.toPlainText();
        }
        return {};
    }

    const std::shared_ptr<RecordingNotices> notices = std::make_shared<RecordingNotices>();
};

// A name with markup in it: a tag, an entity, a picture. The tooltip, and the text itself where it stands in for
// one, show the characters as written, nothing of them taken as formatting.
TEST_F(RecordingNoticeLabelTest, TheTooltipShowsAMicrophonesNameAsWritten) {
    struct Case {
        const char* name;
        QString text;
        QString toolTip; // empty: the text is the tooltip
    };
    const Case cases[] = {
        {"a tag", QStringLiteral("No sound from the microphone “<b>Desk</b> Mic”."),
         QStringLiteral("No sound comes from the microphone “<b>Desk</b> Mic”.")},
        {"an entity", QStringLiteral("No sound from “Mic &lt;2&gt;”."),
         QStringLiteral("No sound comes from the microphone “Mic &lt;2&gt; &amp; more”.")},
        {"a picture", QStringLiteral("No sound."),
         QStringLiteral("No sound comes from the microphone “<img src=\"/usr/share/pixmaps/debian-logo.png\">”.")},
        {"the text as its tooltip", QStringLiteral("The microphone “<i>Desk</i> &amp; Mic” is heard again."), {}},
    };
    RecordingNoticeLabel label(notices);
    label.resize(400, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices->show({c.text, c.toolTip, RecordingNotices::Kind::lasting});
        clock.settle();
        ASSERT_TRUE(label.isVisible());
        EXPECT_EQ(label.text(), c.text);
        EXPECT_EQ(shownTooltip(label), c.toolTip.isEmpty() ? c.text : c.toolTip);
        QToolTip::hideText();
    }
}

} // namespace
} // namespace transport_tests

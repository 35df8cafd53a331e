// The titled section: its vertical rhythm (10, 2, header, 2, inset, divider, inset, content, 10), the divider
// across the full width with header and content inset, the header's grey plain text; the subsection frame keeps its
// ideal height in a taller pane.

#include "app/Views/Helpers/Constants.h"
#include "app/Views/Properties/TitledSection.h"

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

namespace mbw {
namespace {

// The vertical position of `widget` inside `section`.
int topIn(QWidget* widget, QWidget* section) { return widget->mapTo(section, QPoint(0, 0)).y(); }

TEST(TitledSectionTest, StacksHeaderDividerAndContentWithTheGivenInset) {
    for (const double inset : {0.0, 4.0, 8.0}) {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto* content = new QWidget;
        content->setFixedHeight(30);
        QWidget* section = titledSection(QStringLiteral("Scene"), inset, content);
        column->addWidget(section);
        column->addStretch(1);
        window.resize(300, 400);
        window.show();
        QCoreApplication::processEvents();

        auto* header = section->findChild<QLabel*>(QStringLiteral("sectionHeader"));
        auto* divider = section->findChild<QFrame*>(QStringLiteral("sectionDivider"));
        ASSERT_TRUE(header && divider);
        const int gap = static_cast<int>(inset);
        EXPECT_EQ(topIn(header, section), 10) << inset;
        EXPECT_EQ(header->contentsMargins().top(), 2);
        EXPECT_EQ(header->contentsMargins().bottom(), 2);
        EXPECT_EQ(topIn(divider, section), 10 + header->height() + gap) << inset;
        EXPECT_EQ(topIn(content, section), topIn(divider, section) + divider->height() + gap) << inset;
        EXPECT_EQ(section->height(), topIn(content, section) + 30 + 10) << inset;

        // The divider spans the section; header text and content sit inside a side padding.
        EXPECT_EQ(divider->width(), section->width());
        EXPECT_GT(header->contentsMargins().left(), 0);
        EXPECT_EQ(content->mapTo(section, QPoint(0, 0)).x(), header->contentsMargins().left());
        EXPECT_EQ(content->width(), section->width() - 2 * header->contentsMargins().left());
    }
}

TEST(TitledSectionTest, HeaderIsGreyPlainTextInTheSectionFont) {
    QPointer<QWidget> content = new QWidget;
    QWidget* section = titledSection(QStringLiteral("Stream - <b>Cam</b>"), 4, content);
    auto* header = section->findChild<QLabel*>(QStringLiteral("sectionHeader"));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->text(), QStringLiteral("Stream - <b>Cam</b>"));
    EXPECT_EQ(header->textFormat(), Qt::PlainText);
    EXPECT_EQ(header->palette().color(QPalette::WindowText), QColor(Qt::gray));
    EXPECT_EQ(header->font(), fontFor(Constants::Properties::sectionTitleFont()));
    EXPECT_TRUE(section->isAncestorOf(content));
    delete section;
    EXPECT_TRUE(content.isNull()) << "the section owns its content";
}

TEST(TitledSectionTest, SubsectionKeepsItsIdealHeightInATallerPane) {
    QWidget pane;
    auto* column = new QVBoxLayout(&pane);
    auto* content = new QWidget;
    content->setMinimumHeight(20);
    QWidget* subsection = propertySubsection(QStringLiteral("Scene"), content);
    column->addWidget(subsection);
    pane.resize(320, 900);
    pane.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(subsection->height(), subsection->sizeHint().height());
    EXPECT_EQ(subsection->width(), pane.contentsRect().width() - column->contentsMargins().left()
                                       - column->contentsMargins().right());
    // 10 of the frame and 10 of the section above the header.
    auto* header = subsection->findChild<QLabel*>(QStringLiteral("sectionHeader"));
    EXPECT_EQ(topIn(header, subsection), 20);
}

} // namespace
} // namespace mbw

namespace mbw {
namespace {

TEST(TitledSectionTest, AHeaderOfAnyLengthStaysOnOneLineWithinThePane) {
    QWidget plain;
    QWidget* reference = titledSection(QStringLiteral("Stream - a"), 4.0, nullptr, &plain);
    const int lineHeight =
        reference->findChild<QLabel*>(QStringLiteral("sectionHeader"))->sizeHint().height();
    for (const QString& name :
         {QString(32768, QLatin1Char('W')), QStringLiteral("two\nlines"), QStringLiteral(u"tab\there\u2028and\u2029on")}) {
        SCOPED_TRACE(name.left(20).toStdString());
        QWidget window;
        QWidget* section = titledSection(QStringLiteral("Stream - ") + name, 4.0, nullptr, &window);
        auto* header = section->findChild<QLabel*>(QStringLiteral("sectionHeader"));
        ASSERT_NE(header, nullptr);
        EXPECT_LT(section->minimumSizeHint().width(), 400);
        EXPECT_EQ(header->sizeHint().height(), lineHeight);
        // The name itself is kept whole: the pane writes it again as it changes.
        EXPECT_EQ(header->text(), QStringLiteral("Stream - ") + name);
    }
}

} // namespace
} // namespace mbw

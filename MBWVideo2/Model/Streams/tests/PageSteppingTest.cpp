// Stepping pages from a page number the stream did not set itself (the capturer or a view may write any index):
// a press at either end of the number range stays within the document instead of overflowing.
#include "KindsTestSupport.h"

#include "MBWVideo2/Model/Streams/StaticImageStream.h"

#include <limits>

namespace {

using namespace mbw;

TEST(PageStepping, APressAtEitherEndOfTheNumberRangeStaysInTheDocument) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* name;
        std::int64_t pages;
        std::int64_t index;
        TransportAction action;
        std::int64_t expected;
        const char* label;
    };
    const Case cases[] = {
        {"largest index, next", 5, kMax, TransportAction::next, 4, "5/5"},
        {"smallest index, previous", 5, kMin, TransportAction::previous, 0, "1/5"},
        {"largest count and index, next", kMax, kMax, TransportAction::next, kMax - 1, nullptr},
        {"largest count, smallest index, previous", kMax, kMin, TransportAction::previous, 0, nullptr},
    };
    kinds_testing::TemporaryFiles files;
    for (const Case& c : cases) {
        StaticImageStream stream(files.url(QStringLiteral("Scan.pdf")));
        const auto pages = stream.observableState();
        pages->numberOfPages.set(c.pages);
        pages->currentPageNumber.set(c.index);

        stream.handleAction(c.action);

        EXPECT_EQ(pages->currentPageNumber.get(), c.expected) << c.name;
        if (c.label) {
            EXPECT_EQ(stream.positionLabel(), QString::fromLatin1(c.label)) << c.name;
        }
    }
}

} // namespace

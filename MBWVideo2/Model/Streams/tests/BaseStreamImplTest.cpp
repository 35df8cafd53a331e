#include "TestStreams.h"

#include <gtest/gtest.h>

using namespace mbw;
using test_streams::TestVideoStream;

TEST(BaseStreamImplSmoke, DeepCopyOfAVideoStreamIsEqualAndIndependent) {
    test_streams::registerTestStreamTypes();
    auto stream = std::make_shared<TestVideoStream>(QStringLiteral("Camera"));
    stream->setOffset(QSizeF(0.25, -0.125));
    stream->setWantedFps(59.94);
    auto copy = deepCopyOf(*stream);
    EXPECT_NE(copy.get(), stream.get());
    EXPECT_TRUE(*copy == *stream);
    copy->setName(QStringLiteral("changed"));
    EXPECT_EQ(stream->name(), QStringLiteral("Camera"));
}

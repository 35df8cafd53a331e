/*
 * Gives the stream factory a maker for each of four test stream kinds, so that tests can create
 * them by tag.
 */
#include "TestStreams.h"

#include <mutex>

namespace test_streams {

void registerTestStreamTypes() {
    // Many tests call this. A concurrent caller waits until the first has finished, so the tags
    // are present whenever the function returns.
    static std::once_flag once;
    std::call_once(once, [] {
        using mbw::StreamSerializationFactory;
        StreamSerializationFactory::registerType(QStringLiteral("TestVisibleStream"),
                                                 [] { return std::make_shared<TestVisibleStream>(mbw::fromJSON); });
        StreamSerializationFactory::registerType(QStringLiteral("TestVideoStream"),
                                                 [] { return std::make_shared<TestVideoStream>(mbw::fromJSON); });
        StreamSerializationFactory::registerType(QStringLiteral("OtherVideoStream"),
                                                 [] { return std::make_shared<OtherVideoStream>(mbw::fromJSON); });
        StreamSerializationFactory::registerType(QStringLiteral("TestAudioStream"),
                                                 [] { return std::make_shared<TestAudioStream>(mbw::fromJSON); });
    });
}

} // namespace test_streams

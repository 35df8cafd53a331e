#include "MBWVideo2/Utils/FileTypes.h"
#include "MBWVideo2/Utils/MediaFiles.h"

#include <gtest/gtest.h>

using namespace mbw;

TEST(FileTypes, TypeTestsGoByThePathExtensionAlone) {
    struct Case {
        const char* url;
        bool pdf;
        bool movie;
        bool image;
        bool web;
    };
    const Case cases[] = {
        {"file:///tmp/a.pdf", true, false, false, false},
        {"file:///tmp/a.PDF", true, false, false, false},
        {"file:///tmp/clip.mov", false, true, false, false},
        {"file:///tmp/clip.mp4", false, true, false, false},
        {"file:///tmp/picture.png", false, false, true, false},
        {"file:///tmp/picture.jpeg", false, false, true, false},
        {"file:///tmp/noextension", false, false, false, false},
        {"file:///tmp/strange.qqqzzz", false, false, false, false},
        {"file:///tmp/song.mp3", false, false, false, false},
        {"file:///tmp/folder.png/plain", false, false, false, false},
        // Only the path counts: the query and fragment play no part.
        {"https://example.com/docs/report.pdf?download=1#page=3", true, false, false, true},
        {"https://example.com/picture?name=a.png", false, false, false, true},
        {"http://example.com/", false, false, false, true},
        {"ftp://example.com/a.pdf", true, false, false, false},
        {"HTTP://example.com/", false, false, false, true},
    };
    for (const auto& c : cases) {
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(representsAPDF(url), c.pdf) << c.url;
        EXPECT_EQ(representsAPublicMovie(url), c.movie) << c.url;
        EXPECT_EQ(representsAnImage(url), c.image) << c.url;
        EXPECT_EQ(isWebAddress(url), c.web) << c.url;
    }
    EXPECT_FALSE(isWebAddress(QUrl(QStringLiteral("noscheme"))));
}

TEST(FileTypes, AllowableTypesListMediaTypesThenImageTypes) {
    const QStringList types = allowableAudioVisualUTIs();
    ASSERT_FALSE(types.isEmpty());
    EXPECT_TRUE(types.contains(QStringLiteral("video/quicktime")));
    EXPECT_TRUE(types.contains(QStringLiteral("image/png")));
    // Media types first, image types after them.
    const auto lastMedia = std::find_if(types.rbegin(), types.rend(), [](const QString& t) {
        return t.startsWith(QLatin1String("video/")) || t.startsWith(QLatin1String("audio/"));
    });
    const auto firstImage = std::find_if(types.begin(), types.end(),
                                         [](const QString& t) { return t.startsWith(QLatin1String("image/")); });
    ASSERT_NE(lastMedia, types.rend());
    ASSERT_NE(firstImage, types.end());
    EXPECT_LT(std::distance(types.begin(), lastMedia.base()) - 1, std::distance(types.begin(), firstImage));
}

// The picker offers only the image types of the formats a picture is decoded in: not compressed SVG, which the image
// reader would unpack before anything could check what it names.
TEST(FileTypes, AllowableImageTypesAreThoseOfTheFormatsDecoded) {
    const QStringList types = allowableAudioVisualUTIs();
    EXPECT_TRUE(types.contains(QStringLiteral("image/jpeg")));
    EXPECT_FALSE(types.contains(QStringLiteral("image/svg+xml-compressed")));
    EXPECT_EQ(types.contains(QStringLiteral("image/svg+xml")), offeredStillPictureFormats().contains("svg"));
}

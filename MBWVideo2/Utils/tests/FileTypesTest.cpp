/*
 * Checks how a URL is classed as a PDF, movie, picture or web address, and what the list of
 * allowable types holds and in which order. The first test runs one table of URLs through four
 * predicates; the others call allowableAudioVisualUTIs() and examine the list it returns. What is
 * expected of SVG is taken from offeredStillPictureFormats() at run time, so it follows the
 * formats available there.
 */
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
        // Independent of the three kinds above: the https report.pdf row is both a PDF and a web
        // address, while the ftp one is a PDF only.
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
        // QUrl lower-cases the scheme as it parses, so the "HTTP" row is tested as "http".
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(representsAPDF(url), c.pdf) << c.url;
        EXPECT_EQ(representsAPublicMovie(url), c.movie) << c.url;
        EXPECT_EQ(representsAnImage(url), c.image) << c.url;
        EXPECT_EQ(isWebAddress(url), c.web) << c.url;
    }
    // Without a colon the text parses as a relative URL, whose scheme is empty.
    EXPECT_FALSE(isWebAddress(QUrl(QStringLiteral("noscheme"))));
}

TEST(FileTypes, AllowableTypesListMovieTypesThenPDFThenImageTypes) {
    const QStringList types = allowableAudioVisualUTIs();
    ASSERT_FALSE(types.isEmpty());
    EXPECT_TRUE(types.contains(QStringLiteral("video/quicktime")));
    EXPECT_TRUE(types.contains(QStringLiteral("image/png")));
    const auto pdf = types.indexOf(QStringLiteral("application/pdf"));
    // indexOf gives -1 for a missing type, which would make the order checks below meaningless.
    ASSERT_GE(pdf, 0) << "PDF documents make inputs";
    // Every type makes an input: no sound type, and nothing outside movies, PDF and pictures.
    for (const QString& type : types) {
        EXPECT_TRUE(type.startsWith(QLatin1String("video/")) || type.startsWith(QLatin1String("image/")) ||
                    type == QLatin1String("application/pdf"))
            << type.toStdString();
    }
    const auto lastMovie = std::find_if(types.rbegin(), types.rend(),
                                        [](const QString& t) { return t.startsWith(QLatin1String("video/")); });
    const auto firstImage = std::find_if(types.begin(), types.end(),
                                         [](const QString& t) { return t.startsWith(QLatin1String("image/")); });
    // Both searches must have matched: with no movie, base() would be begin() and the index below
    // -1, which passes as before the PDF.
    ASSERT_NE(lastMovie, types.rend());
    ASSERT_NE(firstImage, types.end());
    // base() points one past the element found, hence the - 1: with movies at 0 and 1 it stands at
    // 2, giving 1.
    EXPECT_LT(std::distance(types.begin(), lastMovie.base()) - 1, pdf);
    EXPECT_LT(pdf, std::distance(types.begin(), firstImage));
}

// The picker offers only the image types of the formats a picture is decoded in: not compressed SVG, which the image
// reader would unpack before anything could check what it names.
TEST(FileTypes, AllowableImageTypesAreThoseOfTheFormatsDecoded) {
    const QStringList types = allowableAudioVisualUTIs();
    EXPECT_TRUE(types.contains(QStringLiteral("image/jpeg")));
    EXPECT_FALSE(types.contains(QStringLiteral("image/svg+xml-compressed")));
    // Holds with or without an SVG reader: the type is listed exactly when the format is offered.
    EXPECT_EQ(types.contains(QStringLiteral("image/svg+xml")), offeredStillPictureFormats().contains("svg"));
}

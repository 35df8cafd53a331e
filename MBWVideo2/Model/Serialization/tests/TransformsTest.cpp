/*
 * Pins the exact text the mapping transforms write and the input they refuse. The JSON text
 * functions come first because the codable cases further down expect JSON text nested inside a
 * JSON string. Round trips pass a toJSON result back to fromJSON by address, and a refused value
 * shows as an empty optional. The archive cases also count log lines, since there a failure may be
 * silent or logged depending on the step that fails.
 */
#include "MBWVideo2/Model/Serialization/Transforms.h"

#include "MBWVideo2/Logging/V2Logging.h"

#include "ChannelLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace mbw;

namespace {

// Going through std::string stores the text unparsed: str("[1,2]") is a five-character string, not
// an array.
Json str(const char* text) {
    return Json(std::string(text));
}

class MappingLog : public test_logs::ChannelLog {
public:
    MappingLog() : ChannelLog("mapping", V2Logging::setMapping) {}
};

} // namespace

// ---- JSON text inside strings

TEST(JSONText, ParsesScalarsAndRejectsAnythingButOneValue) {
    struct Case {
        const char* text;
        bool parses;
    };
    // Whitespace around a value is accepted, but a second value, a comment or a NaN or Infinity
    // literal makes the whole text fail.
    const Case cases[] = {
        {"true", true},   {"false", true},  {"12", true},      {"-0.5e3", true},   {"\"a\\/b\"", true},
        {"[1,2]", true},  {" [1, 2] ", true}, {"null", true},  {"", false},        {"[1,2", false},
        {"1,2", false},   {"true false", false}, {"NaN", false}, {"Infinity", false}, {"// x\n1", false},
        {"tru", false},   {"'a'", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::parseText(c.text).has_value(), c.parses) << c.text;
}

TEST(JSONText, EncodesCompactlyWithWholeNumbersAndEscapedSlashes) {
    // Whole doubles lose their fraction, so 1280.0 is written as 1280.
    EXPECT_EQ(json::encodeText(Json::array({1280.0, 720.0})), "[1280,720]");
    EXPECT_EQ(json::encodeText(Json::array({0.5, -0.25})), "[0.5,-0.25]");
    EXPECT_EQ(json::encodeText(Json(std::string("file:///tmp/a b"))), "\"file:\\/\\/\\/tmp\\/a b\"");
    EXPECT_EQ(json::encodeText(Json(true)), "true");
    // JSON has no form for NaN or infinity, so one such element empties the result for the whole
    // array.
    EXPECT_FALSE(json::encodeText(Json::array({std::nan(""), 1.0})).has_value());
    EXPECT_FALSE(json::encodeText(Json(std::numeric_limits<double>::infinity())).has_value());
    // Beyond 2^53 a whole double is written as a double, so nothing is rounded.
    const auto big = json::encodeText(Json(1e300));
    ASSERT_TRUE(big);
    // Compared after parsing, which leaves the exact digits of the written form open.
    EXPECT_EQ(json::parseText(*big)->get<double>(), 1e300);
}

// ---- UUIDTransform

TEST(UUIDTransform, WritesUpperCaseAndReadsEitherCase) {
    const QUuid uuid = QUuid::createUuid();
    const Json written = UUIDTransform::toJSON(uuid);
    const QString text = QString::fromStdString(written.get<std::string>());
    EXPECT_EQ(text, text.toUpper());
    // 32 hex digits and 4 hyphens; the braces QUuid::toString() adds by default would make it 38.
    EXPECT_EQ(text.size(), 36);
    EXPECT_EQ(UUIDTransform::fromJSON(&written), uuid);
    const Json lower = text.toLower().toStdString();
    EXPECT_EQ(UUIDTransform::fromJSON(&lower), uuid);
}

TEST(UUIDTransform, AnythingButTheStandardTextReadsAsNothing) {
    // QUuid's own parser takes the braced form, so the transform has to be stricter than it. The
    // other rows cover wrong JSON types, missing hyphens, a G among the hex digits and a trailing
    // space.
    const Json values[] = {
        Json(12),
        Json(true),
        Json::array({str("6F1C2C8E-1B0A-4C8B-9A57-2B9F1C3D4E5F")}),
        str("not a uuid"),
        str("{6F1C2C8E-1B0A-4C8B-9A57-2B9F1C3D4E5F}"),
        str("6F1C2C8E1B0A4C8B9A572B9F1C3D4E5F"),
        str("6F1C2C8E-1B0A-4C8B-9A57-2B9F1C3D4E5G"),
        str("6F1C2C8E-1B0A-4C8B-9A57-2B9F1C3D4E5F "),
        str(""),
        Json(nullptr),
    };
    for (const auto& value : values)
        EXPECT_FALSE(UUIDTransform::fromJSON(&value).has_value()) << value.dump();
    EXPECT_FALSE(UUIDTransform::fromJSON(nullptr).has_value());
    const Json nil = str("00000000-0000-0000-0000-000000000000");
    // The nil id is a successful read that equals a default QUuid, so callers must test
    // has_value() and not isNull() to notice a failure.
    EXPECT_EQ(UUIDTransform::fromJSON(&nil), QUuid());
}

// ---- MBWCodableTransform

TEST(CodableTransform, SizesPointsAndRectsRoundTrip) {
    const QSizeF size(1280, 720.5);
    const auto sizeJSON = MBWCodableTransform<QSizeF>::toJSON(size);
    ASSERT_TRUE(sizeJSON);
    // The result is a JSON string whose text is the array, not a JSON array.
    EXPECT_EQ(sizeJSON->get<std::string>(), "[1280,720.5]");
    EXPECT_EQ(MBWCodableTransform<QSizeF>::fromJSON(&*sizeJSON), size);

    const QPointF point(-3.25, 12);
    const auto pointJSON = MBWCodableTransform<QPointF>::toJSON(point);
    ASSERT_TRUE(pointJSON);
    EXPECT_EQ(pointJSON->get<std::string>(), "[-3.25,12]");
    EXPECT_EQ(MBWCodableTransform<QPointF>::fromJSON(&*pointJSON), point);

    const QRectF rect(0, -1080, 1920, 1080);
    const auto rectJSON = MBWCodableTransform<QRectF>::toJSON(rect);
    ASSERT_TRUE(rectJSON);
    // The origin pair comes first, then width and height. The opposite corner would have given
    // [1920,0] as the second pair.
    EXPECT_EQ(rectJSON->get<std::string>(), "[[0,-1080],[1920,1080]]");
    EXPECT_EQ(MBWCodableTransform<QRectF>::fromJSON(&*rectJSON), rect);

    // Awkward doubles survive exactly.
    const QSizeF awkward(0.1 + 0.2, 1.0 / 3.0);
    const auto awkwardJSON = MBWCodableTransform<QSizeF>::toJSON(awkward);
    const auto back = MBWCodableTransform<QSizeF>::fromJSON(&*awkwardJSON);
    ASSERT_TRUE(back);
    // Compared side by side because QSizeF's operator== is fuzzy and would hide a small rounding
    // error, such as 0.30000000000000004 coming back as 0.3.
    EXPECT_EQ(back->width(), awkward.width());
    EXPECT_EQ(back->height(), awkward.height());
}

TEST(CodableTransform, MalformedSizesReadAsNothing) {
    const Json values[] = {
        Json::array({1, 2}),           // the array itself, not its text
        str("1,2"),                    // no brackets
        str("[1]"),                    // one number
        str("[1,2,3]"),                // three
        str("[\"1\",2]"),              // text inside
        str("[true,2]"),               // a boolean is no number
        str("[1,null]"),
        str("{\"width\":1,\"height\":2}"),
        str("[1e400,2]"),              // overflows to infinity
        str(""),
        Json(12),
        Json(nullptr),
    };
    for (const auto& value : values)
        EXPECT_FALSE(MBWCodableTransform<QSizeF>::fromJSON(&value).has_value()) << value.dump();
    const Json plain = str("[1,2]");
    EXPECT_EQ(MBWCodableTransform<QSizeF>::fromJSON(&plain), QSizeF(1, 2));
    // Whitespace between the tokens is allowed too, and a negative height is kept as it is.
    const Json spaced = str(" [ 1.5 , -2 ] ");
    EXPECT_EQ(MBWCodableTransform<QSizeF>::fromJSON(&spaced), QSizeF(1.5, -2));
}

TEST(CodableTransform, NonFiniteValuesAreNotWritten) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // One bad component loses the whole value; no text with a null in its place is written.
    EXPECT_FALSE(MBWCodableTransform<QSizeF>::toJSON(QSizeF(nan, 1)));
    EXPECT_FALSE(MBWCodableTransform<QSizeF>::toJSON(QSizeF(1, -inf)));
    EXPECT_FALSE(MBWCodableTransform<QPointF>::toJSON(QPointF(inf, 0)));
    // The NaN lands in the inner size pair here, so the refusal has to reach nested arrays.
    EXPECT_FALSE(MBWCodableTransform<QRectF>::toJSON(QRectF(0, 0, nan, 1)));
}

TEST(CodableTransform, BooleansAreTextInsideAString) {
    const auto t = MBWCodableTransform<bool>::toJSON(true);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, str("true"));
    EXPECT_EQ(MBWCodableTransform<bool>::fromJSON(&*t), true);
    const Json f = str("false");
    // A failed read would be an empty optional, which does not equal false, so this tells the two
    // apart.
    EXPECT_EQ(MBWCodableTransform<bool>::fromJSON(&f), false);
    // Real JSON booleans are refused, and so is the fifth value, which parses to a string and not
    // to a boolean.
    const Json values[] = {Json(true), Json(false), str("1"), str("True"), str("\"true\""), str("yes")};
    for (const auto& value : values)
        EXPECT_FALSE(MBWCodableTransform<bool>::fromJSON(&value).has_value()) << value.dump();
}

TEST(CodableTransform, URLsAreQuotedLiteralsInsideAString) {
    const QUrl url(QStringLiteral("file:///Users/me/My Movies/clip.mov"));
    const auto written = MBWCodableTransform<QUrl>::toJSON(url);
    ASSERT_TRUE(written);
    // There are two layers: the quotes belong to the stored text, the slashes are escaped by the
    // inner encoding, and the space is percent-encoded by the URL.
    EXPECT_EQ(written->get<std::string>(), "\"file:\\/\\/\\/Users\\/me\\/My%20Movies\\/clip.mov\"");
    EXPECT_EQ(MBWCodableTransform<QUrl>::fromJSON(&*written), url);
    // Without escaped slashes too.
    const Json plain = str("\"https://example.com/a?b=c\"");
    EXPECT_EQ(MBWCodableTransform<QUrl>::fromJSON(&plain), QUrl(QStringLiteral("https://example.com/a?b=c")));
    // Among the refused are a URL without its inner quotes, a bare number and a host with an
    // unclosed bracket.
    const Json values[] = {str("file:///tmp/a.mov"), str("\"\""), str("42"), Json(std::string("\"http://[::1\""))};
    for (const auto& value : values)
        EXPECT_FALSE(MBWCodableTransform<QUrl>::fromJSON(&value).has_value()) << value.dump();
}

TEST(CodableTransform, BytesAreQuotedBase64InsideAString) {
    const QByteArray bytes("\x00\xff\xfe binary /+ data", 20);
    const auto written = MBWCodableTransform<QByteArray>::toJSON(bytes);
    ASSERT_TRUE(written);
    // The inner literal is parsed before comparing because a slash in Base64 is written escaped.
    const auto parsed = json::parseText(written->get<std::string>());
    ASSERT_TRUE(parsed && parsed->is_string());
    EXPECT_EQ(QByteArray::fromStdString(parsed->get<std::string>()), bytes.toBase64());
    EXPECT_EQ(MBWCodableTransform<QByteArray>::fromJSON(&*written), bytes);
    // A space, a character outside the alphabet, missing padding and missing inner quotes each
    // refuse the value. QByteArray::fromBase64 skips invalid characters by default, so the read
    // has to decode strictly.
    const Json values[] = {str("\"AAEC AwQ=\""), str("\"AAEC*wQ=\""), str("\"AAE\""), str("AAECAwQ=")};
    for (const auto& value : values)
        EXPECT_FALSE(MBWCodableTransform<QByteArray>::fromJSON(&value).has_value()) << value.dump();
}

// ---- SecureCodingTransform

TEST(SecureCodingTransform, AColourRoundTrips) {
    // QColor compares 16-bit channels. A channel of 0.1 is stored as about 6554 and would return
    // from an 8-bit form as 6425 or 6682, so the second colour needs full precision.
    const QColor colors[] = {QColor(255, 149, 0), QColor::fromRgbF(0.1f, 0.2f, 0.3f, 0.4f), QColor(Qt::black)};
    for (const auto& color : colors) {
        const auto written = SecureCodingTransform<QColor>::toJSON(color);
        ASSERT_TRUE(written);
        ASSERT_TRUE(written->is_string());
        EXPECT_EQ(SecureCodingTransform<QColor>::fromJSON(&*written), color);
    }
}

TEST(SecureCodingTransform, BadBase64IsSilentAndANonArchiveLogsOnce) {
    MappingLog log;
    // This fails while decoding Base64, before an archive is opened, and that step logs nothing.
    const Json notBase64 = str("not base64 at all!");
    EXPECT_FALSE(SecureCodingTransform<QColor>::fromJSON(&notBase64));
    EXPECT_TRUE(log.lines().empty());

    // Valid Base64 gets past the decoding, so the failure comes from the archive step.
    const Json notAnArchive = Json(QByteArray("just some bytes").toBase64().toStdString());
    EXPECT_FALSE(SecureCodingTransform<QColor>::fromJSON(&notAnArchive));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 is a prefix test; the rest of the message is left open.
    EXPECT_EQ(lines[0].text.rfind("Failed to unarchive. ", 0), 0u) << lines[0].text;

    // A truncated archive fails the same way.
    const auto full = SecureArchive<QColor>::archive(QColor(1, 2, 3));
    // The bytes are cut before encoding, so the Base64 stays valid and only the archive is
    // damaged.
    const Json truncated = Json(full.left(full.size() - 3).toBase64().toStdString());
    EXPECT_FALSE(SecureCodingTransform<QColor>::fromJSON(&truncated));
    // The log accumulates: one line from the earlier bytes and one from this archive.
    EXPECT_EQ(log.lines().size(), 2u);
}

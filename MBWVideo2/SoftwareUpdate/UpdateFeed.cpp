#include "MBWVideo2/SoftwareUpdate/UpdateFeed.h"

#include "MBWVideo2/Logging/V2Logging.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace mbw {
namespace {

constexpr auto kFeedNamespace = "urn:x-ovelta-vidmixer:update-feed";

// One run of a version text: digits (as text, without leading zeros) or letters (folded to lower case).
struct Run {
    bool number;
    QString text;
};

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

std::vector<Run> runsOf(const QString& version) {
    std::vector<Run> runs;
    qsizetype i = 0;
    while (i < version.size()) {
        const QChar c = version[i];
        if (isDigit(c)) {
            qsizetype end = i;
            while (end < version.size() && isDigit(version[end]))
                ++end;
            QString digits = version.mid(i, end - i);
            qsizetype zeros = 0;
            while (zeros < digits.size() - 1 && digits[zeros] == QLatin1Char('0'))
                ++zeros;
            runs.push_back({true, digits.mid(zeros)});
            i = end;
        } else if (c.isLetter()) {
            qsizetype end = i;
            while (end < version.size() && version[end].isLetter())
                ++end;
            runs.push_back({false, version.mid(i, end - i).toLower()});
            i = end;
        } else {
            ++i; // a separator
        }
    }
    return runs;
}

int compareNumbers(const QString& a, const QString& b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// How a version that has run out compares with the other's next run: newer than a pre-release tag, the same as
// a zero, older than any other number.
int compareWithNothing(const Run& run) {
    if (!run.number)
        return 1;
    return run.text == QLatin1String("0") ? 0 : -1;
}

int sign(int value) { return (value > 0) - (value < 0); }

std::optional<QString> nonEmpty(QString text) {
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

FeedEntry readItem(QXmlStreamReader& reader) {
    UpdateItem item;
    std::optional<QString> version;
    while (reader.readNextStartElement()) {
        const bool ours = reader.namespaceUri() == QLatin1String(kFeedNamespace);
        const bool plain = reader.namespaceUri().isEmpty();
        const QStringView name = reader.name();
        if (ours && name == QLatin1String("version")) {
            version = nonEmpty(reader.readElementText(QXmlStreamReader::SkipChildElements));
        } else if (ours && name == QLatin1String("displayVersion")) {
            item.displayVersion = nonEmpty(reader.readElementText(QXmlStreamReader::SkipChildElements));
        } else if (plain && name == QLatin1String("title")) {
            item.title = nonEmpty(reader.readElementText(QXmlStreamReader::SkipChildElements));
        } else if (plain && name == QLatin1String("pubDate")) {
            item.dateText = nonEmpty(reader.readElementText(QXmlStreamReader::SkipChildElements));
            if (item.dateText)
                item.date = QDateTime::fromString(*item.dateText, Qt::RFC2822Date);
        } else if (plain && name == QLatin1String("link")) {
            item.link = nonEmpty(reader.readElementText(QXmlStreamReader::SkipChildElements));
        } else {
            reader.skipCurrentElement();
        }
    }
    if (!version) {
        return UnrecognisedItem{QStringLiteral("an item without a version, titled ") +
                                (item.title ? QLatin1Char('"') + *item.title + QLatin1Char('"')
                                            : QStringLiteral("nothing"))};
    }
    item.version = *version;
    return item;
}

UpdateError malformed(const QString& why) {
    return UpdateError{UpdateError::Code::malformedFeed, QStringLiteral("The update feed is malformed: ") + why};
}

} // namespace

std::optional<QUrl> UpdateItem::downloadPage() const {
    if (!link)
        return std::nullopt;
    const QUrl url(*link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString UpdateFeed::description() const {
    const qsizetype count = items ? qsizetype(items->size()) : 0;
    return (title ? QLatin1Char('"') + *title + QLatin1Char('"') : QStringLiteral("untitled feed")) +
           QStringLiteral(" (%1 items) at ").arg(count) + loggableURL(url);
}

std::optional<UpdateItem> UpdateFeed::newerThan(const QString& currentVersion) const {
    if (!items)
        return std::nullopt;
    const UpdateItem* best = nullptr;
    for (const FeedEntry& entry : *items) {
        if (const auto* item = std::get_if<UpdateItem>(&entry)) {
            if (!best || compareVersions(item->version, best->version) > 0)
                best = item;
        }
    }
    if (!best || compareVersions(best->version, currentVersion) <= 0)
        return std::nullopt;
    return *best;
}

std::variant<UpdateFeed, UpdateError> UpdateFeed::parse(const QByteArray& document, const QUrl& url) {
    QXmlStreamReader reader(document);
    UpdateFeed feed;
    feed.url = url;
    bool sawRoot = false;
    bool sawChannel = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD)
            return malformed(QStringLiteral("it carries a document type declaration"));
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() != QLatin1String("rss") || !reader.namespaceUri().isEmpty())
            return malformed(QStringLiteral("the document is not RSS"));
        sawRoot = true;
        while (reader.readNextStartElement()) {
            if (reader.name() != QLatin1String("channel") || sawChannel) {
                reader.skipCurrentElement();
                continue;
            }
            sawChannel = true;
            while (reader.readNextStartElement()) {
                if (reader.namespaceUri().isEmpty() && reader.name() == QLatin1String("item")) {
                    if (!feed.items)
                        feed.items.emplace();
                    feed.items->push_back(readItem(reader));
                } else if (reader.namespaceUri().isEmpty() && reader.name() == QLatin1String("title")) {
                    feed.title = nonEmpty(reader.readElementText(QXmlStreamReader::SkipChildElements));
                } else {
                    reader.skipCurrentElement();
                }
            }
        }
    }
    if (reader.hasError())
        return malformed(reader.errorString() + QStringLiteral(" (line %1)").arg(reader.lineNumber()));
    if (!sawRoot)
        return malformed(QStringLiteral("the document is empty"));
    if (!sawChannel)
        return malformed(QStringLiteral("it has no channel"));
    return feed;
}

int compareVersions(const QString& a, const QString& b) {
    const std::vector<Run> left = runsOf(a);
    const std::vector<Run> right = runsOf(b);
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        const Run& l = left[i];
        const Run& r = right[i];
        if (l.number != r.number)
            return l.number ? 1 : -1; // "1.0.1" is newer than "1.0b1"
        const int order = l.number ? compareNumbers(l.text, r.text) : l.text.compare(r.text);
        if (order != 0)
            return sign(order);
    }
    for (std::size_t i = common; i < left.size(); ++i) {
        if (const int order = compareWithNothing(left[i]); order != 0)
            return -order;
    }
    for (std::size_t i = common; i < right.size(); ++i) {
        if (const int order = compareWithNothing(right[i]); order != 0)
            return order;
    }
    return 0;
}

} // namespace mbw

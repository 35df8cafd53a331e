#include "MBWVideo2/Model/Streams/ApplicationDescription.h"

#include "MBWVideo2/Logging/V2Logging.h"

namespace mbw {

Json bookmarkedURLToJSON(const BookmarkedURL& reference) {
    Json data = nullptr;
    if (reference.data())
        data = QString::fromLatin1(reference.data()->toBase64()).toStdString();
    Json object = Json::object();
    // A string or null always encodes.
    object["data"] = json::encodeText(data).value_or("null");
    return object;
}

std::shared_ptr<BookmarkedURL> bookmarkedURLFromJSON(const Json& object) {
    const std::optional<QString> text = json::string(object, "data");
    if (!text)
        return nullptr;
    const std::optional<Json> decoded = json::parseText(json::toStd(*text));
    if (!decoded || !decoded->is_string())
        return nullptr; // null, or not the text of a string
    const auto base64 = QByteArray::fromBase64Encoding(QByteArray::fromStdString(decoded->get<std::string>()),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!base64)
        return nullptr;
    return std::make_shared<BookmarkedURL>(*base64);
}

ApplicationDescription::ApplicationDescription(std::shared_ptr<BookmarkedURL> url, QString bundleIDOfAppToUse)
    : fileToOpen_(std::move(url)), bundleIDOfAppToUse_(std::move(bundleIDOfAppToUse)) {}

ApplicationDescription ApplicationDescription::empty() {
    // The relative path "~", not the home folder: that is what the placeholder has always named.
    QUrl tilde;
    tilde.setScheme(QStringLiteral("file"));
    tilde.setPath(QStringLiteral("~"));
    return ApplicationDescription(std::make_shared<BookmarkedURL>(tilde),
                                  QString::fromLatin1(kPlaceholderApplicationID));
}

bool ApplicationDescription::isAcceptableApplicationID(const QString& id) {
    return !id.isEmpty() && !id.contains(QLatin1Char('/')) && !id.contains(QStringLiteral(".."));
}

bool ApplicationDescription::operator==(const ApplicationDescription& other) const {
    const bool sameFile = fileToOpen_ && other.fileToOpen_ ? *fileToOpen_ == *other.fileToOpen_
                                                           : fileToOpen_ == other.fileToOpen_;
    return sameFile && bundleIDOfAppToUse_ == other.bundleIDOfAppToUse_;
}

std::size_t ApplicationDescription::hash() const {
    std::size_t seed = fileToOpen_ ? fileToOpen_->hash() : 0;
    seed ^= qHash(bundleIDOfAppToUse_) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

QString ApplicationDescription::description() const {
    QString file = QStringLiteral("nil");
    if (fileToOpen_)
        file = fileToOpen_->url() ? QStringLiteral("BookmarkedURL(%1)").arg(loggableURL(*fileToOpen_->url()))
                                  : QStringLiteral("BookmarkedURL(nil)");
    return QStringLiteral("ApplicationDescription(fileToOpen: %1, bundleIDOfAppToUse: %2)")
        .arg(file, bundleIDOfAppToUse_);
}

void ApplicationDescription::open(Completion completion, std::shared_ptr<platform::DispatchQueue> queue) const {
    if (!fileToOpen_ || !fileToOpen_->url())
        return;
    if (!isAcceptableApplicationID(bundleIDOfAppToUse_))
        return;
    const QUrl url = *fileToOpen_->url();
    V2Logging::appCapturer()->info("Open app {}, with file: {}", bundleIDOfAppToUse_,
                                   url.isLocalFile() ? url.toLocalFile() : loggableURL(url));
    NSWorkspaceExtensions::openApp(url, bundleIDOfAppToUse_, std::move(completion), std::move(queue));
}

Json ApplicationDescription::toJSON() const {
    Json object = Json::object();
    if (fileToOpen_)
        object["bookmark"] = bookmarkedURLToJSON(*fileToOpen_);
    object["bundle"] = json::toStd(bundleIDOfAppToUse_);
    return object;
}

std::optional<ApplicationDescription> ApplicationDescription::objectForMapping(const Json& object) {
    const Json* bookmark = json::member(object, "bookmark");
    if (!bookmark || !bookmark->is_object())
        return std::nullopt;
    auto reference = bookmarkedURLFromJSON(*bookmark);
    if (!reference)
        return std::nullopt;
    const std::optional<QString> bundle = json::string(object, "bundle");
    if (!bundle || !isAcceptableApplicationID(*bundle))
        return std::nullopt;
    return ApplicationDescription(std::move(reference), *bundle);
}

} // namespace mbw

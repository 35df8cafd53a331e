/*
 * Keeps the state that streams have in common and derives their equality, hash, debug text and
 * JSON form from it. A deep copy ties the parts together: the JSON form and the type name go to
 * the factory, and the result is checked for the exact class before it is handed out. Subclasses
 * extend these steps by calling the base version first, and their casts rely on the class test
 * made in the base's equality.
 */
#include "MBWVideo2/Model/Streams/BaseStreamImpl.h"

#include "MBWVideo2/Model/Serialization/Transforms.h"
#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"

#include "MBWShared2/Apps/ImageExtensions.h"
#include "MBWShared2/Permissions/PermissionTarget.h"
#include "Platform/Foundation/Bundle.h"

#include <QLocale>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace mbw {

namespace {

// The class name without namespaces.
QString unqualifiedTypeName(const std::type_info& type) {
    // The demangler allocates its result with malloc, so it is released with free, after the text
    // has been copied into the QString. On failure the raw name is used, and free accepts the null
    // pointer.
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    const qsizetype colons = name.lastIndexOf(QLatin1String("::"));
    // For "mbw::BaseStreamImpl" the last "::" is at index 3, so the text from index 5 is kept.
    return colons < 0 ? name : name.mid(colons + 2);
}

// A string as the platform prints it inside a list: in double quotes, with quotes and backslashes escaped.
QString quoted(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        // Backslashes are escaped along with quotes, so an escaping backslash can be told from one
        // in the text: a"b becomes "a\"b".
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}

} // namespace

const QString& BaseStreamImpl::nameNotSet() {
    static const QString name = QStringLiteral("Name not set");
    return name;
}

const QString& BaseStreamImpl::computerImageName() {
    static const QString name = QStringLiteral("computer");
    return name;
}

BaseStreamImpl::BaseStreamImpl(QString name) : id_(QUuid::createUuid()), name_(std::move(name)) {}

// The delegated constructor also draws a random id, which stays unless readJSON finds a readable
// "id".
BaseStreamImpl::BaseStreamImpl(FromJSONTag) : BaseStreamImpl(nameNotSet()) {}

BaseStreamImpl::~BaseStreamImpl() = default;

std::shared_ptr<BaseStreamImpl> BaseStreamImpl::empty() {
    return std::make_shared<BaseStreamImpl>(emptyTokenAsString());
}

bool BaseStreamImpl::isEmptyObject() const {
    // The name alone decides: renaming the sentinel ends its emptiness, and another stream given
    // the token as its name counts as empty.
    return name_ == emptyTokenAsString();
}

QString BaseStreamImpl::descriptiveName() const {
    return name_;
}

SemanticIdentity BaseStreamImpl::semanticIdentity() const {
    return SemanticIdentity(id_);
}

bool BaseStreamImpl::semanticallyEqual(const CapturerIdentity& other) const {
    // Both sides go through the virtual call, so a subclass that names its source differently is
    // compared by that identity and not by the stream id.
    return semanticIdentity() == other.semanticIdentity();
}

QString BaseStreamImpl::defaultImageName() const {
    return computerImageName();
}

QImage BaseStreamImpl::imageForStream() const {
    const QString name = defaultImageName();
    // The computer picture is not looked up among the bundle's resources. It also serves as the
    // fallback for the lookup below.
    if (name == computerImageName())
        return computerImage();
    return ImageExtensions::image(name, platform::Bundle::main(), computerImage());
}

std::shared_ptr<BaseStreamImpl> BaseStreamImpl::deepCopy() const {
    // A plain base object has no type name, so copying one ends the process here instead of
    // throwing.
    const QString typeName = serializerTypeName();
    auto copy = StreamSerializationFactory::createStream(typeName, toJSON());
    // The null test has to come first because typeid of a dereferenced null pointer throws. The
    // class must match exactly, a subclass is refused too, and deepCopyOf relies on this for its
    // static cast.
    if (!copy || typeid(*copy) != typeid(*this))
        throw DeepCopySerializationFailure(typeName);
    return copy;
}

bool BaseStreamImpl::equalToStream(const BaseStreamImpl& other) const {
    // Identity is tested before any value, so a stream with a NaN in its offset or scale still
    // equals itself.
    if (this == &other)
        return true;
    // Comparing the dynamic classes keeps a == b and b == a in agreement and lets overrides cast
    // the other stream once this function has returned true.
    if (typeid(*this) != typeid(other))
        return false;
    if (id_ != other.id_)
        return false;
    // Width and height are compared one by one because QSizeF's own == allows a small tolerance.
    if (offset_.width() != other.offset_.width() || offset_.height() != other.offset_.height())
        return false;
    if (connected_ != other.connected_)
        return false;
    if (scale_.width() != other.scale_.width() || scale_.height() != other.scale_.height())
        return false;
    return name_ == other.name_;
}

void BaseStreamImpl::hashInto(StreamHasher& hasher) const {
    // Renaming or moving a stream leaves this hash unchanged, while setId changes it.
    hasher.combine(id_);
}

std::size_t BaseStreamImpl::hashValue() const {
    StreamHasher hasher;
    hashInto(hasher);
    return hasher.value();
}

BaseStreamImpl::PrintedFields BaseStreamImpl::fieldsToPrint() const {
    return {
        {QStringLiteral("name"), printed(name_)},
        {QStringLiteral("offset"), printed(offset_)},
        {QStringLiteral("scale"), printed(scale_)},
        {QStringLiteral("connected"), printed(connected_)},
    };
}

QString BaseStreamImpl::description() const {
    QStringList texts;
    // The virtual call brings in the subclass's pairs. A name "Cam" and a zero offset give
    // "name=Cam" and "offset=(0.0, 0.0)", each quoted as one list item.
    for (const auto& [label, value] : fieldsToPrint())
        texts << quoted(label + QLatin1Char('=') + value);
    return unqualifiedTypeName(typeid(*this)) + QStringLiteral(": ([") + texts.join(QStringLiteral(", ")) +
           QStringLiteral("])");
}

void BaseStreamImpl::resetScaleAndPositionUsing(const ResizeParams& params) {
    // The base knows no picture size, so the percentage is used directly as the scale: 0.5 gives
    // (0.5, 0.5).
    scale_ = QSizeF(params.percentage, params.percentage);
    offset_ = QSizeF(0, 0);
}

QString BaseStreamImpl::serializerTypeName() const {
    // Only the concrete kinds are ever written or copied.
    std::fprintf(stderr, "Not implemented - implement with a name from StreamTypeMapping\n");
    std::abort();
}

void BaseStreamImpl::readJSON(const Json& object) {
    // Each key is optional. One that is missing or unreadable leaves its field alone, so a freshly
    // built stream keeps its default there.
    if (auto name = json::string(object, "name"))
        name_ = std::move(*name);
    if (auto id = UUIDTransform::fromJSON(json::member(object, "id")))
        id_ = *id;
    if (auto offset = MBWCodableTransform<QSizeF>::fromJSON(json::member(object, "offset")))
        offset_ = *offset;
    if (auto scale = MBWCodableTransform<QSizeF>::fromJSON(json::member(object, "scale")))
        scale_ = *scale;
    if (auto connected = MBWCodableTransform<bool>::fromJSON(json::member(object, "connected")))
        connected_ = *connected;
}

void BaseStreamImpl::writeJSON(Json& object) const {
    object["name"] = json::toStd(name_);
    object["id"] = UUIDTransform::toJSON(id_);
    // A value the transform cannot express is left out of the object, and the reader then keeps
    // its own value for that key.
    if (auto offset = MBWCodableTransform<QSizeF>::toJSON(offset_))
        object["offset"] = std::move(*offset);
    if (auto scale = MBWCodableTransform<QSizeF>::toJSON(scale_))
        object["scale"] = std::move(*scale);
    if (auto connected = MBWCodableTransform<bool>::toJSON(connected_))
        object["connected"] = std::move(*connected);
}

QString BaseStreamImpl::printed(double value) {
    // Non-finite values are handled before the suffix step, which would otherwise turn "inf" into
    // "inf.0".
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // The shortest form is the fewest digits that read back as the same double: 0.1 gives "0.1", 3
    // gives "3" and then "3.0", and 1e+20 keeps its exponent without a suffix.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Whole numbers print with ".0", as the platform prints a double.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString BaseStreamImpl::printed(const QSizeF& size) {
    return QStringLiteral("(%1, %2)").arg(printed(size.width()), printed(size.height()));
}

QString BaseStreamImpl::printed(bool flag) {
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

QString BaseStreamImpl::printed(const QString& text) {
    return text;
}

bool streamsEqual(const std::shared_ptr<const BaseStreamImpl>& a, const std::shared_ptr<const BaseStreamImpl>& b) {
    // Past this test both pointers are set, so the comparison below can dereference them.
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}

bool streamListsEqual(const std::vector<std::shared_ptr<BaseStreamImpl>>& a,
                      const std::vector<std::shared_ptr<BaseStreamImpl>>& b) {
    // Equal lengths let one index serve both lists. Order counts: the same two distinct streams in
    // swapped positions make the lists unequal.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!streamsEqual(a[i], b[i]))
            return false;
    return true;
}

} // namespace mbw

#pragma once
// The root of every stream: identifier, name, offset, scale and connected state, the flat JSON form of those five
// keys, equality, hashing, semantic identity, deep copy and the debug description.
//
// Streams are reference objects held by std::shared_ptr; scenes share them, and a change is made on a deep copy
// that then replaces the stream. Created and changed on the main thread; other threads only read published ones.
//
// A concrete kind overrides only what is its own:
//   - a constructor from its arguments, and one from FromJSONTag that gives every field its default;
//   - readJSON / writeJSON: call the base's first, then its own keys;
//   - serializerTypeName: its tag (see StreamTypeMapping), and registers it (StreamSerializationFactory.h);
//   - equalToStream: the base's first, then its own fields (the base has already checked the class);
//   - hashInto when it hashes more than the id, semanticIdentity, descriptiveName, defaultImageName,
//     fieldsToPrint (the base's list plus its own pairs);
//   - deepCopy only to complete what the JSON form does not carry (call the base's first).

#include "MBWVideo2/Model/Serialization/Polymorphic.h"
#include "MBWVideo2/Model/Streams/StreamCommon.h"
#include "MBWVideo2/Model/Streams/StreamProtocols.h"

#include <QHash>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace mbw {

// Selects the constructor the JSON reader uses: every field at its default, the name "Name not set".
struct FromJSONTag {
    explicit FromJSONTag() = default;
};
inline constexpr FromJSONTag fromJSON{};

// Feeds values into one hash.
class StreamHasher {
public:
    template <typename T>
    void combine(const T& value) {
        seed_ = qHashMulti(seed_, value);
    }
    std::size_t value() const { return seed_; }

private:
    std::size_t seed_ = 0;
};

class BaseStreamImpl : public std::enable_shared_from_this<BaseStreamImpl>,
                       public PolymorphicSerializable,
                       public EmptyObject,
                       public CapturerIdentity,
                       public CapturerEquality,
                       public virtual StreamNameable,
                       public virtual StreamPositionable,
                       public virtual StreamEquatable,
                       public virtual StreamResizeDefault {
public:
    // The name the JSON reader starts from.
    static const QString& nameNotSet();
    // The image name of the system's computer picture, the base's icon.
    static const QString& computerImageName();

    // A new stream: new random id, connected, offset (0, 0), scale (1, 1), the given name.
    explicit BaseStreamImpl(QString name);
    // The same defaults with the name "Name not set"; readJSON runs on it afterwards.
    explicit BaseStreamImpl(FromJSONTag);
    ~BaseStreamImpl() override;

    // Streams are references: copies are made with deepCopy().
    BaseStreamImpl(const BaseStreamImpl&) = delete;
    BaseStreamImpl& operator=(const BaseStreamImpl&) = delete;

    // A new empty sentinel on every call (new id), named emptyTokenAsString(). Never written or deep-copied.
    static std::shared_ptr<BaseStreamImpl> empty();
    bool isEmptyObject() const override;

    // ---- The five fields
    QUuid id() const override { return id_; }
    // Only scene duplication gives a stream a new identifier.
    void setId(const QUuid& id) { id_ = id; }
    bool connected() const override { return connected_; }
    void setConnected(bool connected) { connected_ = connected; }
    QSizeF offset() const override { return offset_; }
    void setOffset(QSizeF offset) override { offset_ = offset; }
    QSizeF scale() const override { return scale_; }
    void setScale(QSizeF scale) override { scale_ = scale; }
    QString name() const override { return name_; }
    void setName(QString name) override { name_ = std::move(name); }

    // The base gives the name.
    QString descriptiveName() const override;

    // ---- Identity of the source: the base names the stream itself (its id).
    SemanticIdentity semanticIdentity() const override;
    bool semanticallyEqual(const CapturerIdentity& other) const final;

    // ---- Icon: the picture named defaultImageName() among the program's resources, else the computer picture.
    virtual QString defaultImageName() const;
    QImage imageForStream() const final;

    // ---- Deep copy: written to JSON, read back through the stream factory under serializerTypeName(). Throws
    // DeepCopySerializationFailure when that gives nothing or another class; this stream is never changed.
    virtual std::shared_ptr<BaseStreamImpl> deepCopy() const;

    // ---- Equality, in order: the same object; then the same exact class, id, offset, connected, scale and name
    // (floating values exactly, so a NaN makes two distinct streams unequal). Subclasses add their fields.
    bool equalToStream(const BaseStreamImpl& other) const override;

    // ---- Hashing: the base feeds the id alone, so equal streams hash alike.
    virtual void hashInto(StreamHasher& hasher) const;
    std::size_t hashValue() const;

    // ---- Debug text: "<ClassName>: ([\"name=...\", \"offset=...\", ...])" from fieldsToPrint().
    using PrintedFields = std::vector<std::pair<QString, QString>>;
    virtual PrintedFields fieldsToPrint() const;
    QString description() const;

    // Scale (percentage, percentage), offset (0, 0), whatever the action and position.
    void resetScaleAndPositionUsing(const ResizeParams& params) override;

    // ---- JSON form: "name", "id", "offset", "scale", "connected" (the last three as JSON text in a string).
    // The base has no tag: asking for it stops the process.
    QString serializerTypeName() const override;
    void readJSON(const Json& object) override;
    void writeJSON(Json& object) const override;

    // Printed forms of values, as fieldsToPrint and the application's action texts write them: a double in its
    // shortest form with ".0" for whole numbers ("nan", "inf", "-inf"), a size as "(w, h)".
    static QString printed(double value);
    static QString printed(const QSizeF& size);
    static QString printed(bool flag);
    static QString printed(const QString& text);

protected:

private:
    QUuid id_;
    bool connected_ = true;
    QSizeF offset_{0, 0};
    QSizeF scale_{1, 1};
    QString name_;
};

// a.equalToStream(b), dispatched on the left operand's class.
inline bool operator==(const BaseStreamImpl& a, const BaseStreamImpl& b) {
    return a.equalToStream(b);
}

// Two stream references: both null, or both set and equal.
bool streamsEqual(const std::shared_ptr<const BaseStreamImpl>& a, const std::shared_ptr<const BaseStreamImpl>& b);
// Element by element, with streamsEqual.
bool streamListsEqual(const std::vector<std::shared_ptr<BaseStreamImpl>>& a,
                      const std::vector<std::shared_ptr<BaseStreamImpl>>& b);

// A deep copy of a stream as its own class.
template <typename T>
    requires std::derived_from<T, BaseStreamImpl>
std::shared_ptr<T> deepCopyOf(const T& stream) {
    // deepCopy() checks that the copy has exactly the class of the original.
    return std::static_pointer_cast<T>(stream.deepCopy());
}

} // namespace mbw

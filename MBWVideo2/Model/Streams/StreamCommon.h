#pragma once
// Small types that streams, scenes and the add-input menus share: the capture-device kind flags, the empty-object
// marker, semantic identity (which source a capturer serves) and the deep-copy error.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include <QHash>

namespace mbw {

// The kind of capture device a camera stream or an add-input entry stands for. Stored in JSON by raw value.
enum class StreamFactoryFlags : std::uint8_t {
    builtInCamera = 0,
    externalCamera = 1,
    iOSCamera = 2,
    audioDevice = 3,
};
int rawValue(StreamFactoryFlags flags);
// No value for any raw value other than 0 to 3.
std::optional<StreamFactoryFlags> streamFactoryFlagsFromRawValue(std::int64_t rawValue);

// The name that marks the empty scene and the empty stream.
inline const QString& emptyTokenAsString() {
    static const QString token = QStringLiteral("*** Empty *** Yo yo nothing to see here");
    return token;
}

class EmptyObject {
public:
    virtual ~EmptyObject() = default;
    // True exactly when the object's name is emptyTokenAsString().
    virtual bool isEmptyObject() const = 0;
};

namespace detail {
template <typename T>
concept QHashable = requires(const T& value) {
    { qHash(value, std::size_t(0)) } -> std::convertible_to<std::size_t>;
};
template <typename T>
concept StdHashable = requires(const T& value) {
    { std::hash<T>{}(value) } -> std::convertible_to<std::size_t>;
};
} // namespace detail

// A type-erased hashable value naming the source a capturer serves: a stream id (QUuid), a device's unique
// identifier (QString), a file URL (QUrl), a display id, an application description. Two identities are equal
// when they hold values of the same type that compare equal; values of different types are never equal.
class SemanticIdentity {
public:
    template <typename T>
        requires(!std::is_same_v<std::decay_t<T>, SemanticIdentity> && std::equality_comparable<std::decay_t<T>> &&
                 (detail::QHashable<std::decay_t<T>> || detail::StdHashable<std::decay_t<T>>))
    explicit SemanticIdentity(T&& value)
        : box_(std::make_shared<const Box<std::decay_t<T>>>(std::forward<T>(value))) {}

    bool operator==(const SemanticIdentity& other) const {
        return box_->type() == other.box_->type() && box_->equals(*other.box_);
    }
    std::size_t hash() const { return box_->hash(); }

    // The held value, when it is a T.
    template <typename T>
    const T* value() const {
        if (box_->type() != typeid(T))
            return nullptr;
        return &static_cast<const Box<T>&>(*box_).value;
    }

private:
    struct BoxBase {
        virtual ~BoxBase() = default;
        virtual std::type_index type() const = 0;
        virtual bool equals(const BoxBase& other) const = 0;
        virtual std::size_t hash() const = 0;
    };
    template <typename T>
    struct Box final : BoxBase {
        template <typename U>
        explicit Box(U&& v) : value(std::forward<U>(v)) {}
        std::type_index type() const override { return typeid(T); }
        bool equals(const BoxBase& other) const override { return value == static_cast<const Box&>(other).value; }
        std::size_t hash() const override {
            std::size_t h;
            if constexpr (detail::QHashable<T>)
                h = std::size_t(qHash(value, std::size_t(0)));
            else
                h = std::hash<T>{}(value);
            // Equal values of different types may hash alike; that is allowed, they still compare unequal.
            return h ^ (std::type_index(typeid(T)).hash_code() * 0x9e3779b97f4a7c15ull);
        }
        T value;
    };

    std::shared_ptr<const BoxBase> box_;
};

struct SemanticIdentityHash {
    std::size_t operator()(const SemanticIdentity& identity) const noexcept { return identity.hash(); }
};

// Things that name the source they show: streams, window capturers, add-input entries.
class CapturerIdentity {
public:
    virtual ~CapturerIdentity() = default;
    virtual SemanticIdentity semanticIdentity() const = 0;
};

class CapturerEquality {
public:
    virtual ~CapturerEquality() = default;
    // True when both name the same source.
    virtual bool semanticallyEqual(const CapturerIdentity& other) const = 0;
};

// A deep copy could not be made: reading the written form back gave no stream, or one of another class.
class DeepCopySerializationFailure : public std::runtime_error {
public:
    explicit DeepCopySerializationFailure(const QString& typeName);
};

} // namespace mbw

template <>
struct std::hash<mbw::SemanticIdentity> {
    std::size_t operator()(const mbw::SemanticIdentity& identity) const noexcept { return identity.hash(); }
};

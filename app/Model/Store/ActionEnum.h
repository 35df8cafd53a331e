#pragma once
// The shape every action enumeration of the application shares: a tagged union of case structs, each with the
// payload of its case, and the case properties:
//   scenes()            the payload when the action is that case, else absent
//   setScenes(value)    replaces the payload only while the action is that case and `value` is present; it never
//                       changes the case nor takes a payload away
//   isScenes()          whether the action is that case
// A case without payload has only the getter (present, empty) and the is-case test.
//
// Case structs carry `static constexpr const char* caseName` and `QString payloadDescription() const` (the payload
// values, comma-separated, empty for none), which make the action's text: "caseName(payload)".
// Actions are transient values: copied freely, never saved.

#include "MBWVideo2/Model/Streams/BaseStreamImpl.h"

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace mbw {

template <typename... Cases>
class ActionEnum {
public:
    using Payload = std::variant<Cases...>;

    // In place by the case's type: the variant's converting constructor would resolve an overload over every case
    // of the action in each unit that makes one, the largest share of those units' compile.
    template <typename C>
        requires(std::same_as<std::remove_cvref_t<C>, Cases> || ...)
    ActionEnum(C&& value) : payload_(std::in_place_type<std::remove_cvref_t<C>>, std::forward<C>(value)) {}

    const Payload& payload() const { return payload_; }

    template <typename C>
    bool is() const {
        return std::holds_alternative<C>(payload_);
    }
    template <typename C>
    std::optional<C> get() const {
        if (const auto* value = std::get_if<C>(&payload_))
            return *value;
        return std::nullopt;
    }
    template <typename C>
    void set(const std::optional<C>& value) {
        if (!value)
            return;
        if (C* current = std::get_if<C>(&payload_))
            *current = *value;
    }
    // An in-place change of one case's payload: read as get(), changed, written back by set()'s rule.
    template <typename C, typename Change>
    void modify(Change&& change) {
        std::optional<C> value = get<C>();
        std::forward<Change>(change)(value);
        set<C>(value);
    }

    template <typename Visitor>
    decltype(auto) visit(Visitor&& visitor) const {
        return std::visit(std::forward<Visitor>(visitor), payload_);
    }

    QString caseName() const {
        return std::visit([](const auto& value) { return QString::fromLatin1(std::remove_cvref_t<decltype(value)>::caseName); },
                          payload_);
    }
    // "caseName(payload)", as log lines show an action.
    QString description() const {
        return std::visit(
            [](const auto& value) {
                return QString::fromLatin1(std::remove_cvref_t<decltype(value)>::caseName) + QLatin1Char('(') +
                       value.payloadDescription() + QLatin1Char(')');
            },
            payload_);
    }

private:
    Payload payload_;
};

// How payload values are written in an action's text.
namespace action_text {
inline QString number(double value) { return BaseStreamImpl::printed(value); }
inline QString size(const QSizeF& value) { return BaseStreamImpl::printed(value); }
inline QString point(const QPointF& value) {
    return QLatin1Char('(') + number(value.x()) + QStringLiteral(", ") + number(value.y()) + QLatin1Char(')');
}
inline QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
inline QString flag(const std::optional<bool>& value) { return value ? flag(*value) : QStringLiteral("nil"); }
inline QString text(const QString& value) { return QLatin1Char('"') + value + QLatin1Char('"'); }
inline QString uuid(const QUuid& value) { return value.toString(QUuid::WithoutBraces).toUpper(); }
inline QString uuid(const std::optional<QUuid>& value) { return value ? uuid(*value) : QStringLiteral("nil"); }
} // namespace action_text

// Copies, moves and destruction of an action, declared in its class and defined once in its source file: inline,
// every file that passes actions around compiled the variant's machinery for all the nested cases again.
#define MBW_ACTION_VALUE_MEMBERS(Class)                                                                              \
    Class(const Class&);                                                                                             \
    Class(Class&&) noexcept;                                                                                         \
    Class& operator=(const Class&);                                                                                  \
    Class& operator=(Class&&) noexcept;                                                                              \
    ~Class();

#define MBW_ACTION_VALUE_MEMBERS_DEFINED(Class)                                                                      \
    Class::Class(const Class&) = default;                                                                            \
    Class::Class(Class&&) noexcept = default;                                                                        \
    Class& Class::operator=(const Class&) = default;                                                                 \
    Class& Class::operator=(Class&&) noexcept = default;                                                             \
    Class::~Class() = default;

#define MBW_ACTION_CASE(Type, name)                                                                                  \
    std::optional<Type> name() const { return this->template get<Type>(); }                                          \
    void set##Type(const std::optional<Type>& value) { this->template set<Type>(value); }                           \
    bool is##Type() const { return this->template is<Type>(); }

#define MBW_ACTION_CASE_WITHOUT_PAYLOAD(Type, name)                                                                  \
    std::optional<Type> name() const { return this->template get<Type>(); }                                          \
    bool is##Type() const { return this->template is<Type>(); }

} // namespace mbw

#pragma once
// Two-way bindings for the views: reading gives a value out of the state, writing maps the new value to an action
// and dispatches it. A closure that gives no action makes the write do nothing. No binding names an undo step.
//
// Slice bindings read the slice's current state on every read and dispatch on the slice:
//
//   auto name = slice(sceneSlice, std::nullopt, KeyPath<Scene, QString>(u"name", &Scene::name),
//                     [](const QString& text) { return std::optional<SceneActions>(SceneActions::ChangeName{text}); });
//   name.set(QStringLiteral("Intro"));
//
// Store bindings read the copy of the state they were made with and dispatch on the store:
//
//   auto colour = getAndDispatch(scene, handler, KeyPath<Scene, QColor>(u"color", &Scene::color),
//                                [scene](const QColor& c) { return std::optional<WorldActions>(
//                                    OveltaVidmixStore::worldAction(scene, SceneActions::ChangeColor{c})); });
//
// A named slice binding writes one line on the "recording" channel per read and per write that dispatches.
// Main thread.

#include "app/Logging/AppLogging.h"
#include "app/Model/Store/OveltaVidmixStore.h"

#include "MBWVideo2/Model/Store/ActionSource.h"
#include "MBWVideo2/Model/Store/UndoableObservableViewModel.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QDebug>
#include <QIcon>
#include <QString>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace mbw {

// A readable and writable value held elsewhere.
template <typename Value>
class Binding {
public:
    using Getter = std::function<Value()>;
    using Setter = std::function<void(const Value&)>;

    Binding(Getter get, Setter set) : get_(std::move(get)), set_(std::move(set)) {}

    Value get() const { return get_(); }
    void set(const Value& value) const { set_(value); }

private:
    Getter get_;
    Setter set_;
};

// How to read one value of a Root, with the text that names it in log lines.
template <typename Root, typename Value>
class KeyPath {
public:
    KeyPath(QString description, std::function<Value(const Root&)> read)
        : description_(std::move(description)), read_(std::move(read)) {}
    KeyPath(QString description, Value Root::*member)
        : KeyPath(std::move(description), [member](const Root& root) -> Value { return root.*member; }) {}

    Value operator()(const Root& root) const { return read_(root); }
    const QString& description() const { return description_; }

private:
    QString description_;
    std::function<Value(const Root&)> read_;
};

namespace bindings_detail {

// The record every binding dispatch carries: this file, the making function's name, the line.
inline ActionSource sourceNamed(const char* function, std::source_location where = std::source_location::current()) {
    return ActionSource{where.file_name(), function, static_cast<int>(where.line()), std::nullopt};
}

// A value as log lines show it.
template <typename T>
QString printed(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? QStringLiteral("true") : QStringLiteral("false");
    } else if constexpr (std::is_arithmetic_v<T>) {
        return QString::number(value);
    } else if constexpr (requires { value.has_value(); *value; }) {
        return value.has_value() ? printed(*value) : QStringLiteral("nil");
    } else if constexpr (requires { value.get(); *value; }) {
        return value ? printed(*value) : QStringLiteral("nil");
    } else if constexpr (std::is_same_v<T, QString>) {
        return value;
    } else if constexpr (requires { { value.description() } -> std::convertible_to<QString>; }) {
        return value.description();
    } else if constexpr (requires(QDebug debug) { debug << value; }) {
        QString text;
        QDebug(&text).nospace().noquote() << value;
        return text;
    } else {
        return QStringLiteral("<value>");
    }
}

// The type's name without the namespace, template arguments included.
QString unqualifiedTypeName(const std::type_info& type);

// Writes the line of logAction(), building its text only when the channel lets info lines through.
void logActionLine(const std::optional<QString>& named, const std::type_info& selfType, const void* self,
                   const QString& keyPath, const std::function<QString()>& value, const QString& text);

} // namespace bindings_detail

// One info line on the "recording" channel when `named` holds a name: "<name>: Self: <slice type>:<address> -
// key:<key path>=<value>: <text>". Nothing without a name.
template <typename Action, typename State, typename Value, typename Logged>
void logAction(const UndoableObservableViewModel<Action, State>& slice, const std::optional<QString>& named,
               const KeyPath<State, Value>& keyPath, const Logged& value, const QString& text) {
    if (!named)
        return;
    bindings_detail::logActionLine(named, typeid(slice), &slice, keyPath.description(),
                                   [&value] { return bindings_detail::printed(value); }, text);
}

// A binding over `viewModel`'s current state at `keyPath`; a write dispatches `action(value)` on the slice,
// without an undo name. With a name, reads and writes are logged.
template <typename Action, typename State, typename Value, typename ActionFn>
    requires std::convertible_to<std::invoke_result_t<ActionFn&, const Value&>, std::optional<Action>>
Binding<Value> slice(const std::shared_ptr<UndoableObservableViewModel<Action, State>>& viewModel,
                     const std::optional<QString>& named, const KeyPath<State, Value>& keyPath, ActionFn action) {
    return Binding<Value>(
        [viewModel, named, keyPath] {
            MBW_ASSERT_MAIN_QUEUE();
            Value value = keyPath(viewModel->state());
            logAction(*viewModel, named, keyPath, value, QStringLiteral("take value from store"));
            return value;
        },
        [viewModel, named, keyPath, action = std::move(action)](const Value& value) mutable {
            MBW_ASSERT_MAIN_QUEUE();
            const std::optional<Action> mapped = action(value);
            if (!mapped)
                return;
            logAction(*viewModel, named, keyPath, *mapped, QStringLiteral("dispatch action to store"));
            viewModel->dispatch(*mapped, bindings_detail::sourceNamed("slice(named:keyPath:action:)"));
        });
}

// The same without a name and without logging.
template <typename Action, typename State, typename Value, typename ActionFn>
    requires std::convertible_to<std::invoke_result_t<ActionFn&, const Value&>, std::optional<Action>>
Binding<Value> slice(const std::shared_ptr<UndoableObservableViewModel<Action, State>>& viewModel,
                     const KeyPath<State, Value>& keyPath, ActionFn action) {
    return Binding<Value>(
        [viewModel, keyPath] {
            MBW_ASSERT_MAIN_QUEUE();
            return keyPath(viewModel->state());
        },
        [viewModel, action = std::move(action)](const Value& value) mutable {
            MBW_ASSERT_MAIN_QUEUE();
            if (const std::optional<Action> mapped = action(value))
                viewModel->dispatch(*mapped, bindings_detail::sourceNamed("slice(_:keyPath:action:)"));
        });
}

// A binding over a copy of `state` made now; a write dispatches `action(value)` on the handler's store without an
// undo name. With an optional Value it reads the optional as it is and passes an absent value to `action`.
template <typename S, typename Value, typename ActionFn>
    requires std::convertible_to<std::invoke_result_t<ActionFn&, const Value&>, std::optional<WorldActions>>
Binding<Value> getAndDispatch(const S& state, const std::shared_ptr<AppActionHandler>& from,
                              const KeyPath<S, Value>& keyPath, ActionFn action) {
    return Binding<Value>(
        [copy = state, keyPath] {
            MBW_ASSERT_MAIN_QUEUE();
            return keyPath(copy);
        },
        [from, action = std::move(action)](const Value& value) mutable {
            MBW_ASSERT_MAIN_QUEUE();
            if (const std::optional<WorldActions> mapped = action(value))
                from->store()->dispatch(*mapped, bindings_detail::sourceNamed("getAndDispatch(_:from:keyPath:action:)"));
        });
}

// As above over an optional value, read as `defValue` when the copy holds none.
template <typename S, typename Value, typename ActionFn>
    requires std::convertible_to<std::invoke_result_t<ActionFn&, const Value&>, std::optional<WorldActions>>
Binding<Value> getAndDispatch(const S& state, const std::shared_ptr<AppActionHandler>& from,
                              const KeyPath<S, std::optional<Value>>& keyPath, const Value& defValue,
                              ActionFn action) {
    return Binding<Value>(
        [copy = state, keyPath, defValue] {
            MBW_ASSERT_MAIN_QUEUE();
            return keyPath(copy).value_or(defValue);
        },
        [from, action = std::move(action)](const Value& value) mutable {
            MBW_ASSERT_MAIN_QUEUE();
            if (const std::optional<WorldActions> mapped = action(value)) {
                from->store()->dispatch(*mapped,
                                        bindings_detail::sourceNamed("getAndDispatch(_:from:keyPath:defValue:action:)"));
            }
        });
}

// ---- The store's shorthands: the same bindings over a new handler of this store.

template <typename S, typename Value, typename ActionFn>
Binding<Value> OveltaVidmixStore::getAndDispatch(const S& state, const KeyPath<S, Value>& keyPath, ActionFn action) {
    return ::mbw::getAndDispatch(state, actionHandler(), keyPath, std::move(action));
}

template <typename S, typename Value, typename ActionFn>
Binding<Value> OveltaVidmixStore::getAndDispatch(const S& state, const KeyPath<S, std::optional<Value>>& keyPath,
                                                 const Value& defValue, ActionFn action) {
    return ::mbw::getAndDispatch(state, actionHandler(), keyPath, defValue, std::move(action));
}

// The label of the remove buttons: the theme's "list-remove", else a minus sign of our own.
QIcon removeTemplateImage();
// The label of the add buttons: the theme's "list-add", else a plus sign of our own.
QIcon addTemplateImage();

} // namespace mbw

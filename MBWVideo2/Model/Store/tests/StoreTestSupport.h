#pragma once
// A small document and its actions, and a fixture that owns a store over it with the main queue drained by hand.

#include "MBWVideo2/Model/Store/UndoManagerReduxStore.h"
#include "testing/QtPrinters.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UndoManager.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <ostream>
#include <variant>
#include <vector>


namespace store_tests {

struct Doc {
    std::vector<int> items;
    QString title;
    bool operator==(const Doc&) const = default;
    QString description() const {
        QStringList parts;
        for (const int item : items)
            parts << QString::number(item);
        return QStringLiteral("Doc(%1; %2)").arg(parts.join(QLatin1Char(',')), title);
    }
};

inline void PrintTo(const Doc& doc, std::ostream* os) { *os << doc.description().toStdString(); }

struct Add {
    int item;
};
struct RemoveLast {};
struct Rename {
    QString title;
};
using DocAction = std::variant<Add, RemoveLast, Rename>;

inline Doc reduceDoc(Doc doc, const DocAction& action) {
    std::visit(
        [&doc](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, Add>)
                doc.items.push_back(a.item);
            else if constexpr (std::is_same_v<A, RemoveLast>) {
                if (!doc.items.empty())
                    doc.items.pop_back();
            } else
                doc.title = a.title;
        },
        action);
    return doc;
}

using DocStore = mbw::UndoManagerReduxStore<DocAction, Doc>;

// A store over Doc{} with whole-state undo, what it published, and the "undo" notifications heard.
class StoreFixture : public ::testing::Test {
protected:
    StoreFixture() {
        // Log channels stay silent and write no file.
        mbw::Logging::setShared(std::make_shared<mbw::Logging>(std::nullopt));
        store = DocStore::create(manager, std::make_shared<platform::CurrentValueSubject<Doc>>(Doc{}), reduceDoc);
        watch = store->statePublisher().sink([this](const Doc& doc) { published.push_back(doc); });
        published.clear(); // the replay of the initial state
        undoNotes = platform::NotificationCenter::defaultCenter().addObserver(
            mbw::UndoManagerReduxNames::undoNotificationName(), nullptr, nullptr,
            [this](const platform::Notification&) { ++undoNotesHeard; });
    }
    ~StoreFixture() override {
        // Steps hold the store: let them go so nothing outlives the test.
        clock.settle();
        manager->removeAllActions();
        mbw::Logging::setShared(nullptr);
    }

    // The store's current state, read the way any subscriber would.
    Doc current() const {
        Doc doc;
        store->statePublisher().sink([&doc](const Doc& d) { doc = d; });
        return doc;
    }

    platform::VirtualClock clock;
    std::shared_ptr<platform::UndoManager> manager = std::make_shared<platform::UndoManager>();
    std::shared_ptr<DocStore> store;
    std::vector<Doc> published;
    int undoNotesHeard = 0;
    platform::AnyCancellable watch;
    platform::AnyCancellable undoNotes;
};

inline Doc items(std::vector<int> values) { return Doc{std::move(values), {}}; }

} // namespace store_tests

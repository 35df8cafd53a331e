#pragma once
// In-process notifications by plain string name. An observer hears every post of its name (from one sender, or
// from any), on the posting thread or queued to a queue it chose (the main queue, for observers that touch the
// interface). Names are the constants the audio and video code export; nothing crosses process boundaries.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/AnyCancellable.h"
#include "Platform/Reactive/PassthroughSubject.h"
#include "Platform/Reactive/Publisher.h"

#include <QString>
#include <QVariantMap>

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {

struct Notification {
    QString name;
    // Identity of the posting object, for observers that listen to one sender only; never dereferenced here.
    const void* sender = nullptr;
    // The posted object itself, when the receiver needs more than its identity.
    std::any object;
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    static NotificationCenter& defaultCenter();

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Delivers to the current observers of the name: synchronously to those without a queue, in the order they
    // were added, and as queued work to the others. Any thread.
    void post(const Notification& notification);
    void post(const QString& name, const void* sender = nullptr, QVariantMap userInfo = {});

    // Observes `name` from `sender` (null: from anyone). `queue` null: the block runs on the posting thread.
    // The observation ends with the token; once its cancel() returns, the block is never called again.
    [[nodiscard]] AnyCancellable addObserver(const QString& name, const void* sender,
                                             std::shared_ptr<DispatchQueue> queue,
                                             std::function<void(const Notification&)> block);

    // The posts of `name` (from `sender`, or from anyone when null) as a publisher.
    Publisher<Notification> publisher(const QString& name, const void* sender = nullptr);

private:
    PassthroughSubject<Notification>& subjectFor(const QString& name);

    std::mutex mutex_;
    // Subjects are never removed: the set of names is small and fixed by the code.
    std::unordered_map<QString, std::unique_ptr<PassthroughSubject<Notification>>> subjects_;
};

} // namespace platform

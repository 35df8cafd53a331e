/*
 * Routes each post through a subject kept per name, which posting and observing both reach through
 * subjectFor, so whichever comes first creates it.
 */
#include "Platform/Foundation/NotificationCenter.h"

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: device listeners on pool threads still post while the process exits.
    static NotificationCenter* const center = new NotificationCenter;
    return *center;
}

// The lock covers the lookup only. The reference stays good after it because each subject sits on
// the heap and no entry is removed; sending unlocked lets a handler post or observe again without
// deadlocking on mutex_.
PassthroughSubject<Notification>& NotificationCenter::subjectFor(const QString& name) {
    std::lock_guard lock(mutex_);
    auto& subject = subjects_[name];
    if (!subject)
        subject = std::make_unique<PassthroughSubject<Notification>>();
    return *subject;
}

void NotificationCenter::post(const Notification& notification) { subjectFor(notification.name).send(notification); }

void NotificationCenter::post(const QString& name, const void* sender, QVariantMap userInfo) {
    post(Notification{name, sender, {}, std::move(userInfo)});
}

Publisher<Notification> NotificationCenter::publisher(const QString& name, const void* sender) {
    Publisher<Notification> all = subjectFor(name);
    if (!sender)
        return all;
    return all.filter([sender](const Notification& notification) { return notification.sender == sender; });
}

AnyCancellable NotificationCenter::addObserver(const QString& name, const void* sender,
                                               std::shared_ptr<DispatchQueue> queue,
                                               std::function<void(const Notification&)> block) {
    Publisher<Notification> posts = publisher(name, sender);
    // The sender filter comes before the queue hop, so posts from other senders are not queued.
    if (queue)
        posts = posts.receiveOn(std::move(queue));
    return posts.sink(std::move(block));
}

} // namespace platform

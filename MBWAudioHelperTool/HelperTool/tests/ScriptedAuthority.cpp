/*
 * Plays polkit's authority on a bus: incoming calls run as scriptable slots, leave a record or a
 * count under the mutex, and those that return data are answered by a delayed reply instead of the
 * slot's return value. CheckAuthorization picks its answer from the script or the standing answer;
 * a held question is parked with its message until release() or a matching cancellation takes it
 * out. Whoever takes an entry out sends its reply, after dropping the lock, so a held question is
 * answered at most once.
 */
#include "MBWAudioHelperTool/HelperTool/tests/ScriptedAuthority.h"

namespace testing_support {

bool ScriptedAuthority::attach(QDBusConnection bus) {
    mbw::registerPolkitTypes();
    bus_ = bus;
    // The object goes up before the name is requested, so a caller that sees the name also finds
    // the object. If the path cannot be registered, the name is not requested.
    return bus_.registerObject(mbw::kPolkitAuthorityPath, this, QDBusConnection::ExportScriptableSlots) &&
           bus_.registerService(mbw::kPolkitServiceName);
}

mbw::PolkitAuthorizationResult ScriptedAuthority::CheckAuthorization(const mbw::PolkitSubject& subject,
                                                                     const QString& action,
                                                                     const QMap<QString, QString>&, uint flags,
                                                                     const QString& cancellationId) {
    // Qt now ignores the slot's return value: each `return {}` below sends nothing, and the caller
    // waits until a reply is sent by hand.
    setDelayedReply(true);
    Answer with;
    {
        std::lock_guard lock(mutex_);
        questions_.push_back(
            {subject.kind, subject.details.value("name").toString(), action, flags, cancellationId});
        with = answer_;
        // Script entries are used up one per question and go before the standing answer: with
        // script {Deny, Hold} and answer Grant, the third question is granted.
        if (!script_.empty()) {
            with = script_.front();
            script_.pop_front();
        }
        if (with == Answer::Hold) {
            // The message is kept because the reply has to be built from the original call, long
            // after this slot has returned.
            held_.emplace_back(message(), cancellationId);
            return {};
        }
    }
    reply(message(), with);
    return {};
}

QList<mbw::PolkitActionDescription> ScriptedAuthority::EnumerateActions(const QString&) {
    setDelayedReply(true);
    std::unique_lock lock(mutex_);
    ++enumerateCount_;
    const bool fail = failEnumerate_;
    const QList<mbw::PolkitActionDescription> actions = actions_;
    lock.unlock();
    if (fail)
        bus_.send(message().createErrorReply("org.freedesktop.PolicyKit1.Error.Failed", "scripted failure"));
    else
        bus_.send(message().createReply(mbw::busForm(actions)));
    return {};
}

void ScriptedAuthority::setScript(std::deque<Answer> script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

void ScriptedAuthority::setAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

void ScriptedAuthority::setActions(QList<mbw::PolkitActionDescription> actions, bool fail) {
    std::lock_guard lock(mutex_);
    actions_ = std::move(actions);
    failEnumerate_ = fail;
}

int ScriptedAuthority::enumerateCount() const {
    std::lock_guard lock(mutex_);
    return enumerateCount_;
}

std::vector<ScriptedAuthority::Question> ScriptedAuthority::questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
}

int ScriptedAuthority::heldCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(held_.size());
}

void ScriptedAuthority::release(Answer with) {
    QDBusMessage question;
    {
        std::lock_guard lock(mutex_);
        // With nothing held the call has no effect and is not remembered for a later question.
        if (held_.empty())
            return;
        question = held_.front().first;
        held_.pop_front();
    }
    reply(question, with);
}

void ScriptedAuthority::CancelCheckAuthorization(const QString& cancellationId) {
    QDBusMessage cancelled;
    {
        std::lock_guard lock(mutex_);
        cancellations_.push_back(cancellationId);
        // The id is recorded even when it is then ignored. An empty id must not match, or it would
        // cancel a question that was asked without one.
        if (!honourCancellations_ || cancellationId.isEmpty())
            return;
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (it->second == cancellationId) {
                cancelled = it->first;
                held_.erase(it);
                break;
            }
        }
    }
    // Without a match `cancelled` is still a default-constructed message, whose type is invalid,
    // and nothing is sent.
    if (cancelled.type() == QDBusMessage::MethodCallMessage)
        bus_.send(cancelled.createErrorReply("org.freedesktop.PolicyKit1.Error.Cancelled", "cancelled"));
}

void ScriptedAuthority::setHonourCancellations(bool honour) {
    std::lock_guard lock(mutex_);
    honourCancellations_ = honour;
}

std::vector<QString> ScriptedAuthority::cancellations() const {
    std::lock_guard lock(mutex_);
    return cancellations_;
}

void ScriptedAuthority::reply(const QDBusMessage& question, Answer with) {
    if (with == Answer::Fail) {
        bus_.send(question.createErrorReply("org.freedesktop.PolicyKit1.Error.Failed", "scripted failure"));
        return;
    }
    if (with == Answer::Misshapen) {
        // A bare "yes" in place of the result's structure.
        bus_.send(question.createReply(QVariant(true)));
        return;
    }
    mbw::PolkitAuthorizationResult result;
    // Deny and Dismiss both come out as not authorized; only the detail below tells them apart.
    result.isAuthorized = with == Answer::Grant;
    if (with == Answer::Dismiss)
        result.details.insert("polkit.dismissed", "true");
    bus_.send(question.createReply(mbw::busForm(result)));
}

} // namespace testing_support

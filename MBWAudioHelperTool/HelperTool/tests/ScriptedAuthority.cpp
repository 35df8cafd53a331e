#include "MBWAudioHelperTool/HelperTool/tests/ScriptedAuthority.h"

namespace testing_support {

bool ScriptedAuthority::attach(QDBusConnection bus) {
    mbw::registerPolkitTypes();
    bus_ = bus;
    return bus_.registerObject(mbw::kPolkitAuthorityPath, this, QDBusConnection::ExportScriptableSlots) &&
           bus_.registerService(mbw::kPolkitServiceName);
}

mbw::PolkitAuthorizationResult ScriptedAuthority::CheckAuthorization(const mbw::PolkitSubject& subject,
                                                                     const QString& action,
                                                                     const QMap<QString, QString>&, uint flags,
                                                                     const QString&) {
    questions_.push_back({subject.kind, subject.details.value("name").toString(), action, flags});
    Answer with = answer;
    if (!script.empty()) {
        with = script.front();
        script.pop_front();
    }
    setDelayedReply(true);
    if (with == Answer::Hold)
        held_.push_back(message());
    else
        reply(message(), with);
    return {};
}

QList<mbw::PolkitActionDescription> ScriptedAuthority::EnumerateActions(const QString&) {
    ++enumerateCount_;
    setDelayedReply(true);
    if (failEnumerate)
        bus_.send(message().createErrorReply("org.freedesktop.PolicyKit1.Error.Failed", "scripted failure"));
    else
        bus_.send(message().createReply(mbw::busForm(actions)));
    return {};
}

void ScriptedAuthority::release(Answer with) {
    if (held_.empty())
        return;
    const QDBusMessage question = held_.front();
    held_.pop_front();
    reply(question, with);
}

void ScriptedAuthority::reply(const QDBusMessage& question, Answer with) {
    if (with == Answer::Fail) {
        bus_.send(question.createErrorReply("org.freedesktop.PolicyKit1.Error.Failed", "scripted failure"));
        return;
    }
    mbw::PolkitAuthorizationResult result;
    result.isAuthorized = with == Answer::Grant;
    if (with == Answer::Dismiss)
        result.details.insert("polkit.dismissed", "true");
    bus_.send(question.createReply(mbw::busForm(result)));
}

} // namespace testing_support

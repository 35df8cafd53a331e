#pragma once
// A stand-in for polkit's authority on a test bus: answers CheckAuthorization as the test scripts it and records
// every question, in order. A test may move it to a thread of its own (a caller that blocks on polkit); its state is
// guarded, and read back as copies.

#include "HelperCommon/Authorization/PolkitTypes.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>

#include <deque>
#include <mutex>
#include <vector>

namespace testing_support {

class ScriptedAuthority : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PolicyKit1.Authority")

public:
    // Fail answers with polkit's error; Misshapen with a reply that is not CheckAuthorization's result.
    enum class Answer { Grant = 1, Deny, Dismiss, Fail, Hold, Misshapen };
    struct Question {
        QString subjectKind;
        QString subjectName;
        QString action;
        uint flags = 0;
        QString cancellationId;
    };

    // Waits for the lock: what its thread last wrote is seen before the members go (the thread's end, through
    // Qt, is invisible to ThreadSanitizer).
    ~ScriptedAuthority() override { std::lock_guard lock(mutex_); }

    // Takes the authority's name on `bus`. False when it cannot.
    bool attach(QDBusConnection bus);

    // Answers in this order, then `answer` for every further question.
    void setScript(std::deque<Answer> script);
    void setAnswer(Answer answer);

    // What EnumerateActions lists; `fail` fails the call instead.
    void setActions(QList<mbw::PolkitActionDescription> actions, bool fail = false);
    int enumerateCount() const;

    std::vector<Question> questions() const;
    // Questions held (Answer::Hold) and not yet released.
    int heldCount() const;
    // Answers the oldest held question.
    void release(Answer with);

    // Whether a cancellation answers the held question it names (as polkit does, with its Cancelled error); off,
    // the question stays held, as by an authority slow to let go.
    void setHonourCancellations(bool honour);
    // The cancellation ids CancelCheckAuthorization was called with, in order.
    std::vector<QString> cancellations() const;

public Q_SLOTS:
    Q_SCRIPTABLE mbw::PolkitAuthorizationResult CheckAuthorization(const mbw::PolkitSubject& subject,
                                                                   const QString& action,
                                                                   const QMap<QString, QString>& details,
                                                                   uint flags, const QString& cancellationId);
    Q_SCRIPTABLE QList<mbw::PolkitActionDescription> EnumerateActions(const QString& locale);
    Q_SCRIPTABLE void CancelCheckAuthorization(const QString& cancellationId);

private:
    void reply(const QDBusMessage& question, Answer with);

    QDBusConnection bus_{QString()};
    mutable std::mutex mutex_;
    std::deque<Answer> script_;
    Answer answer_ = Answer::Grant;
    QList<mbw::PolkitActionDescription> actions_;
    bool failEnumerate_ = false;
    std::vector<Question> questions_;
    // With the cancellation id each was asked with.
    std::deque<std::pair<QDBusMessage, QString>> held_;
    bool honourCancellations_ = true;
    std::vector<QString> cancellations_;
    int enumerateCount_ = 0;
};

} // namespace testing_support

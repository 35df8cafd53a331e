#pragma once
// A stand-in for polkit's authority on a test bus: answers CheckAuthorization as the test scripts it and records
// every question, in order.

#include "HelperCommon/Authorization/PolkitTypes.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>

#include <deque>
#include <vector>

namespace testing_support {

class ScriptedAuthority : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PolicyKit1.Authority")

public:
    enum class Answer { Grant = 1, Deny, Dismiss, Fail, Hold };
    struct Question {
        QString subjectKind;
        QString subjectName;
        QString action;
        uint flags = 0;
    };

    // Takes the authority's name on `bus`. False when it cannot.
    bool attach(QDBusConnection bus);

    // Answers in this order, then `answer` for every further question.
    std::deque<Answer> script;
    Answer answer = Answer::Grant;

    // What EnumerateActions lists; it fails the call when `failEnumerate` is set.
    QList<mbw::PolkitActionDescription> actions;
    bool failEnumerate = false;
    int enumerateCount() const { return enumerateCount_; }

    const std::vector<Question>& questions() const { return questions_; }
    // Questions held (Answer::Hold) and not yet released.
    int heldCount() const { return static_cast<int>(held_.size()); }
    // Answers the oldest held question.
    void release(Answer with);

public Q_SLOTS:
    Q_SCRIPTABLE mbw::PolkitAuthorizationResult CheckAuthorization(const mbw::PolkitSubject& subject,
                                                                   const QString& action,
                                                                   const QMap<QString, QString>& details,
                                                                   uint flags, const QString& cancellationId);
    Q_SCRIPTABLE QList<mbw::PolkitActionDescription> EnumerateActions(const QString& locale);

private:
    void reply(const QDBusMessage& question, Answer with);

    QDBusConnection bus_{QString()};
    std::vector<Question> questions_;
    std::deque<QDBusMessage> held_;
    int enumerateCount_ = 0;
};

} // namespace testing_support

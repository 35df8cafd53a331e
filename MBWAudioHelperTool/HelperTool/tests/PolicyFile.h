#pragma once
// The actions the package's polkit policy file declares, read as polkit would read them.

#include <QFile>
#include <QString>
#include <QXmlStreamReader>

#include <map>

namespace testing_support {

struct PolicyAction {
    QString message;
    // allow_any, allow_inactive, allow_active: their values.
    std::map<QString, QString> defaults;
};

// By action id; empty with *error set when the file cannot be read or parsed.
inline std::map<QString, PolicyAction> shippedPolicyActions(QString* error) {
    std::map<QString, PolicyAction> actions;
    QFile policy(MBW_HELPER_PACKAGE_FOLDER "/polkit/com.mossbrookware.MBWAudioHelperTool.policy");
    if (!policy.open(QIODevice::ReadOnly)) {
        *error = "cannot read " + policy.fileName();
        return {};
    }
    QXmlStreamReader xml(&policy);
    QString action;
    bool inDefaults = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"action")
                action = xml.attributes().value("id").toString();
            else if (xml.name() == u"defaults")
                inDefaults = true;
            else if (xml.name() == u"message" && !action.isEmpty())
                actions[action].message = xml.readElementText();
            else if (inDefaults)
                actions[action].defaults[xml.name().toString()] = xml.readElementText();
        } else if (xml.isEndElement() && xml.name() == u"defaults") {
            inDefaults = false;
        }
    }
    if (xml.hasError()) {
        *error = xml.errorString();
        return {};
    }
    return actions;
}

} // namespace testing_support

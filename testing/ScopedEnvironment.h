#pragma once
// Sets (or, with a null value, unsets) an environment variable for one scope and puts the old state back.

#include <QByteArray>
#include <QtGlobal>

namespace testing_support {

class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), previous_(qgetenv(name)) {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ScopedEnvironment(const char* name, const QByteArray& value) : ScopedEnvironment(name, value.constData()) {}
    ~ScopedEnvironment() {
        if (had_)
            qputenv(name_, previous_);
        else
            qunsetenv(name_);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray previous_;
};

} // namespace testing_support

#pragma once
// Errors of the permission service, compared by case.

#include <cstddef>
#include <exception>
#include <functional>

namespace mbw {

class PermissionError : public std::exception {
public:
    enum class Case {
        // Automation was asked for without naming the application to automate.
        noTargetNameSpecified = 1,
        // Declared for callers; nothing raises it.
        useAppleScriptDirectly,
    };

    explicit PermissionError(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }
    const char* what() const noexcept override;

    bool operator==(const PermissionError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

} // namespace mbw

template <>
struct std::hash<mbw::PermissionError> {
    std::size_t operator()(const mbw::PermissionError& error) const noexcept {
        return std::hash<int>()(static_cast<int>(error.errorCase()));
    }
};

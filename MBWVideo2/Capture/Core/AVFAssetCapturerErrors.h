#pragma once
// Why a movie or still-image capturer could not be made. No message text: callers log the case as it is
// ("NoURL").

#include <exception>

namespace mbw {

class AVFAssetCapturerErrors final : public std::exception {
public:
    enum class Case { NoURL };

    // The input has no media or image URL.
    static AVFAssetCapturerErrors NoURL() { return AVFAssetCapturerErrors(Case::NoURL); }

    Case which() const { return case_; }
    bool operator==(const AVFAssetCapturerErrors& other) const { return case_ == other.case_; }

    // The case name.
    const char* what() const noexcept override {
        switch (case_) {
        case Case::NoURL:
            return "NoURL";
        }
        return "AVFAssetCapturerErrors";
    }

private:
    explicit AVFAssetCapturerErrors(Case which) : case_(which) {}
    Case case_;
};

} // namespace mbw

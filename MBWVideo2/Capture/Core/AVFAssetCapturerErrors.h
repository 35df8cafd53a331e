#pragma once
// Why a movie or still-image capturer could not be made. One case, no payload and no message text: callers log
// the case as it is (what() gives its name). All values of a case compare equal.
//
//   throw AVFAssetCapturerErrors(AVFAssetCapturerErrors::NoURL);
//
// The guard lets an earlier local copy of this type (the file capturers kept one) step aside for this one.

#include <exception>

#ifndef MBW_AVF_ASSET_CAPTURER_ERRORS
#define MBW_AVF_ASSET_CAPTURER_ERRORS

namespace mbw {

class AVFAssetCapturerErrors : public std::exception {
public:
    enum class Case {
        NoURL = 1, // the input names no media or image file
    };
    static constexpr Case NoURL = Case::NoURL;

    explicit AVFAssetCapturerErrors(Case errorCase = Case::NoURL) : case_(errorCase) {}

    Case errorCase() const { return case_; }

    // The case name.
    const char* what() const noexcept override {
        switch (case_) {
        case Case::NoURL:
            return "NoURL";
        }
        return "AVFAssetCapturerErrors";
    }

    friend bool operator==(const AVFAssetCapturerErrors& a, const AVFAssetCapturerErrors& b) {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

} // namespace mbw

#endif

#pragma once
// Why a movie or still-image capturer could not be made. One case, no payload and no message text: callers log
// the case as it is (what() gives its name). All values compare equal.
//
// Kept here, behind its own guard, until the capturer seam carries it; the seam then defines the guard and this
// definition steps aside.

#include <exception>

#ifndef MBW_AVF_ASSET_CAPTURER_ERRORS
#define MBW_AVF_ASSET_CAPTURER_ERRORS

namespace mbw {

class AVFAssetCapturerErrors : public std::exception {
public:
    enum class Case {
        NoURL = 1, // the input names no file
    };
    static constexpr Case NoURL = Case::NoURL;

    explicit AVFAssetCapturerErrors(Case errorCase = Case::NoURL) : case_(errorCase) {}

    Case errorCase() const { return case_; }
    const char* what() const noexcept override { return "NoURL"; }

    friend bool operator==(const AVFAssetCapturerErrors& a, const AVFAssetCapturerErrors& b) {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

} // namespace mbw

#endif

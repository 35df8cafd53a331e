#pragma once
// Drawing constants that depend on the operating-system release. The application reads shared() once at
// launch, before any outline is drawn; that first read settles the constants.

namespace mbw {

class OSConstants {
public:
    // Made on first use; the first use sets Highlighting's window radius for this release.
    static const OSConstants& shared();

    class Highlighting {
    public:
        // Corner radius, in points, of the outlines drawn around captured windows: 5.0 until shared() is first
        // read, then 10.0 on the newer releases. Any thread.
        static double windowRadius();
        static void setWindowRadius(double radius);
    };

    OSConstants(const OSConstants&) = delete;
    OSConstants& operator=(const OSConstants&) = delete;

private:
    OSConstants();
};

} // namespace mbw

// Decodes one picture handed over by the program, in a process the program can kill at its bound.
#include "MBWVideo2/Utils/MediaFiles.h"

#include <QGuiApplication>

int main(int argc, char** argv) {
    // No display: SVG text is laid out with the offscreen platform's fonts.
    int qtArgc = 3;
    char platformOption[] = "-platform";
    char platform[] = "offscreen";
    char* qtArgv[] = {argv[0], platformOption, platform, nullptr};
    const QGuiApplication application(qtArgc, qtArgv);
    return mbw::runPictureDecoder(argc, argv);
}

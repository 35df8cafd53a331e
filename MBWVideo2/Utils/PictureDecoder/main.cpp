// Decodes one picture handed over by the program, in a process the program can kill at its bound.
#include "MBWVideo2/Utils/MediaFiles.h"

int main(int argc, char** argv) { return mbw::runPictureDecoder(argc, argv); }

#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"

namespace mbw {

// Each stream kind declares its registration function here and calls it below; the function itself lives in the
// kind's own .cpp.
void registerStaticImageStreamType();
void registerWindowStreamType();
void registerAppStreamType();
void registerURLStreamType();
void registerAVFScreenStreamType();
void registerAVFURLAssetStreamType();
void registerAVFVideoCaptureDeviceStreamType();
void registerAVFAudioCaptureDeviceStreamType();

void registerAllStreamTypes() {
    registerStaticImageStreamType();
    registerWindowStreamType();
    registerAppStreamType();
    registerURLStreamType();
    registerAVFScreenStreamType();
    registerAVFURLAssetStreamType();
    registerAVFVideoCaptureDeviceStreamType();
    registerAVFAudioCaptureDeviceStreamType();
}

} // namespace mbw

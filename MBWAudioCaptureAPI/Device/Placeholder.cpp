#include "MBWAudioCaptureAPI/Device/AppAudioCaptureDeviceSwitcher.h"

#include "app/Views/ViewBasedRendering/tests/StreamViewFixture.h"

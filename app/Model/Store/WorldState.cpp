// Placeholder: every header of the store compiles.
#include "app/Model/Store/AnalyticsMiddleware.h"
#include "app/Model/Store/LayoutMiddleware.h"
#include "app/Model/Store/OveltaVidmixStore.h"
#include "app/Model/Store/Reducers.h"
#include "app/Model/Store/Slices.h"
#include "app/Model/Store/WorldDocument.h"

// Checks the shell's shared headers until their code lands.
#include "app/Delegate/AppDelegate.h"
#include "app/Views/Helpers/WorldDataView.h"
#include "app/Views/Transport/WorkspaceToolbar.h"
#include "app/Views/Workspace/GeneralWindowController.h"
#include "app/Views/Workspace/PresentationWindowController.h"
#include "app/Views/Workspace/WorkspaceController.h"
#include "app/Views/Workspace/WorkspaceSlots.h"

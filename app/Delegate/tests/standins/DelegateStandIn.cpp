// Until the delegate's launch code is in the tree: its constructor, its slot and current(), doing no more than the
// actions need. Built into the actions tests only while app/Delegate/AppDelegate.cpp does not exist.
#include "app/Delegate/AppDelegate.h"

namespace mbw {

namespace {
QPointer<QObject> delegateSlot;
} // namespace

QObject* sharedApplicationDelegate() {
    return delegateSlot.data();
}

void setSharedApplicationDelegate(QObject* delegate) {
    delegateSlot = delegate;
}

AppDelegate::AppDelegate(AppAudioParts audio, QObject* parent)
    : QObject(parent), undoManager(std::make_shared<platform::UndoManager>()),
      editorData(std::make_shared<WindowEventData>()), updater(std::make_shared<MBWUpdateController>()),
      audioSwitcher(std::move(audio.switcher)), levelsMonitor(std::move(audio.levelsMonitor)),
      makeInstallerSheet(std::move(audio.makeInstallerSheet)) {}

AppDelegate::~AppDelegate() = default;

AppDelegate* AppDelegate::current() {
    return qobject_cast<AppDelegate*>(sharedApplicationDelegate());
}

} // namespace mbw

// Loaded into the released program with LD_PRELOAD by the benchmarks that run it (bench/AppRun.h), so that they
// measure the program as shipped, without a line of it changed for them. It writes to the file that MBW_PROBE_OUT
// names, one line per event, times on the monotonic clock in nanoseconds:
//   shown <ns>              once, when the workspace's first paint has reached the screen
//   filled <ns> <count>     with MBW_PROBE_FILLED_TILES=N, once, when the first paint of the workspace whose
//                           storyboard holds N tiles or more has reached the screen
//   tiles <count> x,y,w,h ...
//                           with MBW_PROBE_TILES=1, every second once shown, when it changed: how many tiles the
//                           storyboard holds, and the screen rectangles of those wholly in view, top row first
//   rows x,y,w,h ...        with it, the same for the rows of the scene list (the pane at the workspace's side)
//   stall <ms> <ns>         with MBW_PROBE_STALLS=1, each time the main loop has been away longer than ever before
//                           (from the probe's start, ticks every 20 ms): how long, and when it came back
//   wait <ms> <ns>          with it, each wait of 50 ms or more, longest or not, the same way
// A storyboard tile is an item of the class MBW_PROBE_TILE_CLASS names (the storyboard's own by default).
#include <QApplication>
#include <QFile>
#include <QGraphicsObject>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QListView>
#include <QPaintEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

long long monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1'000'000'000 + now.tv_nsec;
}

void writeLine(const QByteArray& line) {
    QFile out(qEnvironmentVariable("MBW_PROBE_OUT"));
    if (out.open(QIODevice::WriteOnly | QIODevice::Append))
        out.write(line + '\n');
}

// The workspace's own widget, or one inside it.
QWidget* workspaceOf(QWidget* widget) {
    for (QWidget* at = widget; at; at = at->parentWidget())
        if (at->objectName() == QLatin1String("workspace"))
            return at;
    return nullptr;
}

// The storyboard's tiles: how many it holds, and the screen rectangles of those wholly in view, top row first.
struct Tiles {
    int count = 0;
    std::vector<QRect> shown;
};

// The items of a scene in no particular order: the sorted list costs a sort of every item, thousands with a large
// storyboard, which the probe would add to the program's main loop.
QList<QGraphicsItem*> unsortedItems(const QGraphicsScene& scene) {
    return scene.items(Qt::SortOrder(-1));
}

// How many tiles the storyboard holds, counted without the rectangles.
int tileCountIn(QWidget* workspace) {
    static const QByteArray wanted = qEnvironmentVariableIsSet("MBW_PROBE_TILE_CLASS")
                                         ? qgetenv("MBW_PROBE_TILE_CLASS")
                                         : QByteArrayLiteral("mbw::StoryboardItemView");
    int count = 0;
    for (QGraphicsView* view : workspace->findChildren<QGraphicsView*>()) {
        if (!view->scene() || !view->isVisible())
            continue;
        for (QGraphicsItem* item : unsortedItems(*view->scene()))
            if (QGraphicsObject* object = item->toGraphicsObject())
                count += wanted == object->metaObject()->className() ? 1 : 0;
    }
    return count;
}

Tiles tilesIn(QWidget* workspace) {
    static const QByteArray wanted = qEnvironmentVariableIsSet("MBW_PROBE_TILE_CLASS")
                                         ? qgetenv("MBW_PROBE_TILE_CLASS")
                                         : QByteArrayLiteral("mbw::StoryboardItemView");
    Tiles tiles;
    for (QGraphicsView* view : workspace->findChildren<QGraphicsView*>()) {
        if (!view->scene() || !view->isVisible())
            continue;
        for (QGraphicsItem* item : unsortedItems(*view->scene())) {
            QGraphicsObject* object = item->toGraphicsObject();
            if (!object || wanted != object->metaObject()->className())
                continue;
            ++tiles.count;
            const QRect inView = view->mapFromScene(object->sceneBoundingRect()).boundingRect();
            if (object->isVisible() && view->viewport()->rect().contains(inView))
                tiles.shown.push_back(inView.translated(view->viewport()->mapToGlobal(QPoint(0, 0))));
        }
    }
    std::sort(tiles.shown.begin(), tiles.shown.end(),
              [](QRect a, QRect b) { return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x(); });
    return tiles;
}

// The screen rectangles of the scene list's rows wholly in view, in the list's order.
std::vector<QRect> sceneRowsIn(QWidget* workspace) {
    std::vector<QRect> rows;
    QWidget* pane = workspace->findChild<QWidget*>(QStringLiteral("sceneListPane"));
    if (!pane || !pane->isVisible())
        return rows;
    for (QListView* list : pane->findChildren<QListView*>()) {
        if (!list->isVisible() || !list->model())
            continue;
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QRect inView = list->visualRect(list->model()->index(row, 0));
            if (list->viewport()->rect().contains(inView))
                rows.push_back(inView.translated(list->viewport()->mapToGlobal(QPoint(0, 0))));
        }
        break;
    }
    return rows;
}

QByteArray rectangles(const std::vector<QRect>& rects) {
    QByteArray text;
    for (const QRect& rect : rects)
        text += ' ' + QByteArray::number(rect.x()) + ',' + QByteArray::number(rect.y()) + ',' +
                QByteArray::number(rect.width()) + ',' + QByteArray::number(rect.height());
    return text;
}

class Probe final : public QObject {
public:
    Probe() : filledAt_(qEnvironmentVariableIntValue("MBW_PROBE_FILLED_TILES")) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        QWidget* workspace = workspaceOf(static_cast<QWidget*>(watched));
        if (!workspace)
            return false;
        // The paint's other widgets, and the flush of the window, come before the next turn of the loop.
        if (!workspace_) {
            workspace_ = workspace;
            QTimer::singleShot(0, this, [this] {
                writeLine("shown " + QByteArray::number(monotonicNanoseconds()));
                if (qEnvironmentVariable("MBW_PROBE_TILES") == QLatin1String("1")) {
                    auto* timer = new QTimer(this);
                    connect(timer, &QTimer::timeout, this, [this] { reportTiles(); });
                    timer->start(1000);
                    reportTiles();
                }
            });
        }
        if (filledAt_ <= 0) {
            qApp->removeEventFilter(this);
            return false;
        }
        // Counted once a pass of the loop, not at each widget's paint: the count over thousands of items at each of
        // a paint's widgets held the program's main loop for tens of milliseconds a paint.
        if (!countedThisPass_) {
            countedThisPass_ = true;
            lastCount_ = tileCountIn(workspace);
            QTimer::singleShot(0, this, [this] { countedThisPass_ = false; });
        }
        if (const int count = lastCount_; count >= filledAt_) {
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, this, [count] {
                writeLine("filled " + QByteArray::number(monotonicNanoseconds()) + ' ' + QByteArray::number(count));
            });
        }
        return false;
    }

private:
    void reportTiles() {
        if (!workspace_)
            return;
        const Tiles tiles = tilesIn(workspace_);
        const QByteArray line = "tiles " + QByteArray::number(tiles.count) + rectangles(tiles.shown) + "\nrows" +
                                rectangles(sceneRowsIn(workspace_));
        if (line != lastTiles_)
            writeLine(line);
        lastTiles_ = line;
    }

    const int filledAt_;
    bool countedThisPass_ = false;
    int lastCount_ = 0;
    QPointer<QWidget> workspace_;
    QByteArray lastTiles_;
};

// How long the main loop keeps the user waiting: the longest gap between turns of a timer that asks for one every
// 20 ms, the wait before its first turn included.
class StallWatch final : public QObject {
public:
    explicit StallWatch(QObject* parent) : QObject(parent), last_(monotonicNanoseconds()) {
        auto* timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this] { tick(); });
        timer->start(20);
    }

private:
    void tick() {
        const long long now = monotonicNanoseconds();
        const long long gap = now - last_;
        last_ = now;
        if (gap >= kReportedWait)
            writeLine("wait " + QByteArray::number(double(gap) / 1e6, 'f', 1) + ' ' + QByteArray::number(now));
        if (gap <= longest_)
            return;
        longest_ = gap;
        writeLine("stall " + QByteArray::number(double(gap) / 1e6, 'f', 1) + ' ' + QByteArray::number(now));
    }

    static constexpr long long kReportedWait = 50'000'000;

    long long last_;
    long long longest_ = 0;
};

void installProbe() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || qEnvironmentVariableIsEmpty("MBW_PROBE_OUT"))
        return;
    auto* probe = new Probe;
    probe->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(probe);
    if (qEnvironmentVariable("MBW_PROBE_STALLS") == QLatin1String("1"))
        new StallWatch(QCoreApplication::instance());
}

// The programs the program starts (its helpers, the pages' renderers) run without the probe.
[[maybe_unused]] const bool unloadedForChildren = (::unsetenv("LD_PRELOAD"), true);

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)

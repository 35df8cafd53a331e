#pragma once
// The numbers behind a stream's placement, shown over it in debug mode as a centred column of small coloured
// labels: the canvas area and the scale the output frame fits in with, the fitted frame, the offset in frame pixels
// and as a stream offset, a move under way, the picture size, the capturer's debug lines, and during a resize its
// drag. It only reads the view state; the stream view calls refresh() when it builds itself again.
//
// A number that is not finite, or does not fit a whole-number field, is written as text ("nan", "inf", "-inf",
// or all its digits), never through an integer conversion.
//
// Main thread only.

#include "app/Views/ViewBasedRendering/UIState/StreamViewState.h"

#include <QColor>
#include <QFont>
#include <QGraphicsObject>
#include <QString>

#include <memory>
#include <vector>

namespace mbw {

class StreamViewDebug : public QGraphicsObject {
    Q_OBJECT
public:
    struct Label {
        QString text;
        QColor color;
        QFont font;
        friend bool operator==(const Label&, const Label&) = default;
    };

    explicit StreamViewDebug(std::shared_ptr<StreamViewState> viewState, QGraphicsItem* parent = nullptr);
    ~StreamViewDebug() override;

    // "Full: 960x540 @ 0.50. Us: 320x180, Offset: 480x-540 pts (0x0)".
    static QString geometryText(const StreamViewState& state);
    // "Stream Offset: (0.25, -0.5), Nat.Sz: (1280.0, 720.0)".
    static QString offsetsText(const StreamViewState& state);
    // One "key: line" per debug line, in ascending key order.
    static std::vector<QString> debugLineTexts(const StreamViewState& state);
    // "Drag: 50x20".
    static QString dragText(const StreamViewState& state);
    // A whole-number field: the value truncated toward zero, or its text when it is not finite or beyond 64 bits.
    static QString wholeNumberText(double value);

    // The labels top to bottom, as last refreshed.
    const std::vector<Label>& labels() const { return labels_; }
    // Reads the view state again; centred on `center` in the parent's coordinates.
    void refresh(QPointF center);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    const std::shared_ptr<StreamViewState> viewState_;
    std::vector<Label> labels_;
    QRectF bounds_;
};

} // namespace mbw

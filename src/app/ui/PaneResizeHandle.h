#pragma once

#include <QWidget>

#include <optional>

namespace tollin {

// The invisible strip along a pane's edge that the person drags to resize the pane within a range;
// a double click restores the standard size. The size belongs to the host (sizeChanged tells it),
// which keeps it in a preference. The host lays the handle over the pane's edge so that it takes
// no room in the layout.
class PaneResizeHandle : public QWidget {
    Q_OBJECT

public:
    // The side of the handle on which the resized pane lies.
    enum class Side { leading, trailing, top };

    PaneResizeHandle(double size, Side side, double lower, double upper, double standard,
                     QWidget* parent = nullptr);

    double size() const { return m_size; }
    // The host's own change of the size (a preference read back); emits nothing.
    void setSize(double size) { m_size = size; }

    Side side() const { return m_side; }
    bool isDragging() const { return m_dragStart.has_value(); }

    // The size a drag makes from the size it began with and how far the pointer moved along the
    // pane's axis, growing the pane: clamped to the lower bound first, then to the upper.
    static double dragged(double start, double movement, double lower, double upper);

    static constexpr int thickness = 6;

signals:
    void sizeChanged(double size);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void dragTo(const QPointF& globalPosition);
    void write(double size);

    double m_size;
    Side m_side;
    double m_lower;
    double m_upper;
    double m_standard;
    std::optional<double> m_dragStart;
    QPointF m_pressPosition;
};

} // namespace tollin

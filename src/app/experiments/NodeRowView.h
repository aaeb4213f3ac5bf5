#pragma once

#include "ExperimentTree.h"
#include "NodeRows.h"
#include "PaintedListAccessible.h"

#include <QAbstractScrollArea>
#include <QCache>
#include <QImage>
#include <QStaticText>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tollin {

// The experiment tree's rows, painted in one scroll area: each row its rails, run dot, title,
// result summary and frozen mark. Rows are laid out once per change of the tree; a paint only
// walks the rows in view.
class NodeRowView : public QAbstractScrollArea, public PaintedRows {
    Q_OBJECT

public:
    explicit NodeRowView(QWidget* parent = nullptr);
    ~NodeRowView() override;

    // Takes the tree's rows, selection and layout; returns whether anything shown changed (an
    // equal value repaints nothing).
    bool setRows(const std::vector<ExperimentTree::Node>& nodes,
                 const std::optional<std::string>& selection, bool graph);
    bool setRows(std::shared_ptr<const std::vector<ExperimentTree::Node>> nodes,
                 const std::optional<std::string>& selection, bool graph);

    const std::vector<ExperimentTree::Node>& nodes() const { return *m_nodes; }
    std::optional<std::size_t> rowOf(const std::string& id) const;
    // The row's rectangle in the viewport.
    QRect rowRect(std::size_t row) const;
    std::optional<std::size_t> rowAt(const QPoint& viewportPoint) const;
    std::optional<std::size_t> hoveredRow() const { return m_hovered; }
    // Scrolls so the row's middle is in the middle of the view (as far as the list allows).
    void centre(const std::string& id);
    int contentHeight() const;
    const Indentation& indentation() const { return m_indentation; }
    // Where the row's title starts and the width it may take (before it is cut), in the
    // viewport.
    std::pair<double, double> titleRoom(std::size_t row);

    // How many times the rows were painted; a measure for tests and benchmarks.
    int paintCount() const { return m_paints; }
    // How many times a row's texts were drawn afresh rather than taken from the cache.
    int textDrawings() const { return m_textDrawings; }

    std::size_t accessibleRowCount() const override { return m_nodes->size(); }
    QRect accessibleRowRect(std::size_t row) const override { return rowRect(row); }
    QString accessibleRowText(std::size_t row, QAccessible::Text text) const override;
    bool accessibleRowSelected(std::size_t row) const override;
    void pressAccessibleRow(std::size_t row) override;

    static constexpr double horizontalPadding = 8;

signals:
    // A click on a row: the person selected that node.
    void clicked(const std::string& id);

protected:
    QAbstractScrollArea* accessibleList() const override { return const_cast<NodeRowView*>(this); }
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    const std::vector<ExperimentTree::Node>& rows() const { return *m_nodes; }
    // The row of `tops` at `y` within the content; none in a gap between roots.
    static std::optional<std::size_t> rowIn(const std::vector<int>& tops, int y);
    void layOut();
    void indent();
    void setHovered(std::optional<std::size_t> row);
    void followPulse();
    struct RowTexts {
        double left;
        double right;
        QStaticText summary;
        double summaryWidth;
        QStaticText title;
        double titleRoom;
    };
    // The span the row's texts share: from after its dot to before its lock.
    std::pair<double, double> textSpan(const ExperimentTree::Node& node, const QRectF& rect) const;
    const RowTexts& textsOf(std::size_t row, double left, double right);
    // A row's texts drawn once, on the row's ground, for the colours and pixel ratio they were
    // drawn for. Copying a finished picture costs a fraction of drawing every glyph of every row
    // again at each frame (a scroll or a live dot's pulse repaints the whole list). Nothing but
    // the row's ground lies under its texts: the rails stay left of a row's dot.
    struct RowPicture {
        double left;
        double right;
        qreal ratio;
        QRgb ink;
        QRgb muted;
        QRgb ground;
        QImage title;
        QPoint titleAt; // within the row
        QImage summary;
        QPoint summaryAt;
    };
    const RowPicture& pictureOf(std::size_t row, const RowTexts& texts, qreal ratio,
                                const QColor& ground);
    // The colour around a row's texts: the paper under the row's highlight.
    QColor groundOf(bool selected, bool hovered);
    void paintRow(QPainter& painter, std::size_t row, const ExperimentTree::Lineage& lineage);

    std::shared_ptr<const std::vector<ExperimentTree::Node>> m_nodes =
        std::make_shared<const std::vector<ExperimentTree::Node>>();
    std::optional<std::string> m_selection;
    bool m_graph = true;
    Indentation m_indentation;
    std::vector<int> m_tops; // each row's top within the content
    // Until newer rows are painted, the rows on screen and their tops: a press acts on the row
    // the person saw under the pointer, not on the one that took its place an instant before.
    bool m_rowsPainted = false;
    std::shared_ptr<const std::vector<ExperimentTree::Node>> m_shownNodes;
    std::vector<int> m_shownTops;
    int m_height = 0;
    std::optional<std::size_t> m_hovered;
    std::optional<QPoint> m_pointer; // where the pointer is over the viewport, if it is
    std::optional<ExperimentTree::Lineage> m_lineage;
    std::vector<std::optional<RowTexts>> m_texts;
    QCache<std::size_t, RowPicture> m_pictures;
    std::unique_ptr<RowPicture> m_oversized;
    std::pair<QRgb, QRgb> m_groundsFor{0, 0}; // the paper and ink the grounds are for
    std::array<QRgb, 4> m_grounds{};
    int m_textDrawings = 0;
    bool m_live = false;
    int m_paints = 0;
};

} // namespace tollin

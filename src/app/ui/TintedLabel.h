#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>

namespace tollin {

// The palette roles that texts are drawn in.
enum class Tint { ink, muted, faint, failed, paper };

// The colour of a role in the current appearance.
QColor tintColor(Tint tint);

// A plain-text label in one palette role and the system font at a size. The colour follows a
// change of appearance. With an elide mode the label draws one line cut where it does not fit
// (only the first line of a text of several), so it can shrink below its text's width. Wrapped,
// it asks for no width of its own: a word wider than it is cut at its edge.
// The least size of a word-wrapped label that asks for no width of its own: its margins, and its
// height as QLabel gives it. A wrapped QLabel asks for its widest word, and outside text (an
// agent's path, a sign-in address) may hold one wider than the pane: such a word is cut at the
// label's edge instead of widening everything around it.
QSize fittingMinimumSize(const QLabel& label);

class TintedLabel : public QLabel {
    Q_OBJECT

public:
    TintedLabel(const QString& text, Tint tint, double size, QFont::Weight weight = QFont::Normal,
                QWidget* parent = nullptr);

    Tint tint() const { return m_tint; }
    void setTint(Tint tint);

    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return m_elide; }
    // What the label shows now: the text, or its elided first line.
    QString shownText() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTint();

    Tint m_tint;
    Qt::TextElideMode m_elide = Qt::ElideNone;
    bool m_applying = false;
};

} // namespace tollin

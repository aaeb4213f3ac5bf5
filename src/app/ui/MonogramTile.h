#pragma once

#include <QString>
#include <QWidget>

class QPainter;

namespace tollin {

// The letter of a project's tile: the name's first user-perceived character, upper-cased (which
// may give more than one character), untrimmed; an empty name gives a middle dot.
QString monogramLetter(const QString& name);

// A project's letter tile, 20 by 20: the letter in ink on a rounded tile of the hairline colour.
class MonogramTile : public QWidget {
    Q_OBJECT

public:
    explicit MonogramTile(const QString& name = {}, QWidget* parent = nullptr);

    void setName(const QString& name);
    QString name() const { return m_name; }
    QString letter() const { return monogramLetter(m_name); }

    QSize sizeHint() const override { return {20, 20}; }

    // Draws the tile of a name into a 20-by-20 frame; lists that draw their rows use it too.
    static void paint(QPainter& painter, const QRectF& frame, const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
};

} // namespace tollin

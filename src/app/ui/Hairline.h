#pragma once

#include <QWidget>

namespace tollin {

// A rule one pixel thick across its row (horizontal) or down its column (vertical), in the line
// colour of the appearance it is drawn in, so that it follows a change of appearance.
class Hairline : public QWidget {
public:
    explicit Hairline(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tollin

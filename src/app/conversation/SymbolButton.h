#pragma once

#include <QToolButton>

namespace tollin {

// A small borderless button that shows one symbol tinted in a palette colour, with a help text.
class SymbolButton : public QToolButton {
    Q_OBJECT

public:
    SymbolButton(const QString& symbol, const QString& help, double symbolSize = 12,
                 QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_symbol;
    double m_symbolSize;
    bool m_hovered = false;
};

} // namespace tollin

#pragma once

#include <QString>
#include <QWidget>

#include <vector>

class QHBoxLayout;

namespace tollin {

// The thin row under the current screen that reminds the person of the keys that matter there:
// each hint a key cap and a word on what it does. It only draws what the shell gives it.
class KeyBar : public QWidget {
    Q_OBJECT

public:
    struct Hint {
        QString keys;  // as on the key cap, e.g. "Ctrl+K", "esc", "A–D"
        QString label; // what they do, e.g. "Search"
    };

    explicit KeyBar(std::vector<Hint> hints = {}, QWidget* parent = nullptr);

    void setHints(std::vector<Hint> hints);
    const std::vector<Hint>& hints() const { return m_hints; }

    static constexpr int barHeight = 32;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void colourLabels();

    std::vector<Hint> m_hints;
    QHBoxLayout* m_row;
};

// One hint of the bar: its key cap, then its label; heard as one text that reads both.
class KeyBarHint : public QWidget {
    Q_OBJECT

public:
    explicit KeyBarHint(const KeyBar::Hint& hint, QWidget* parent = nullptr);
};

// The key cap of one hint: the keys in the monospaced font on a small outlined tile.
class KeyCap : public QWidget {
    Q_OBJECT

public:
    explicit KeyCap(const QString& keys, QWidget* parent = nullptr);

    QString keys() const { return m_keys; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_keys;
};

} // namespace tollin

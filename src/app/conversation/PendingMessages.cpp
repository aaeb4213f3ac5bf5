/*
 * Turns a list of waiting messages into a column of rows, and a click on a row's button into a
 * signal with that row's position. The list is kept beside the row widgets, and a changed list
 * replaces every row, so positions in both agree. Nothing is removed here on a click: the row
 * stays until setMessages brings a list without it.
 */
#include "PendingMessages.h"

#include "Palette.h"
#include "SymbolButton.h"
#include "Symbols.h"
#include "TintedLabel.h"

#include <QBoxLayout>
#include <QPainter>

namespace tollin {

namespace {

// The clock in front of each row; redrawn in the new colour when the appearance changes.
class ClockMark : public QWidget {
public:
    ClockMark()
    {
        setFixedSize(12, 12);
        setToolTip("Sent when the turn ends");
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Fetched on each paint, so the colour and the screen's pixel ratio are current; the
        // half-pixel offset centres 11 in 12.
        const QPixmap icon =
            Symbols::pixmap("clock", Palette::faint(), QSizeF(11, 11), devicePixelRatioF());
        painter.drawPixmap(QRectF(0.5, 0.5, 11, 11), icon, QRectF(icon.rect()));
    }
};

} // namespace

PendingMessages::PendingMessages(QWidget* parent) : QWidget(parent)
{
    auto* list = new QVBoxLayout(this);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(2);
}

void PendingMessages::setMessages(const std::vector<std::string>& messages)
{
    if (messages == m_messages && m_rows.size() == messages.size())
        return;
    m_messages = messages;
    // Deleting a row deletes its children and takes it out of the layout, so pointers from
    // messageLabel and removeButton end here.
    for (QWidget* row : m_rows)
        delete row;
    m_rows.clear();
    for (std::size_t index = 0; index < m_messages.size(); ++index) {
        const QString text = QString::fromStdString(m_messages[index]);
        auto* row = new QWidget;
        row->setFixedHeight(rowHeight);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addWidget(new ClockMark, 0, Qt::AlignVCenter);
        auto* label = new TintedLabel(text, Tint::muted, 13);
        label->setElideMode(Qt::ElideRight);
        line->addWidget(label, 1);
        auto* remove = new SymbolButton("xmark", "Don't send", 11);
        remove->setAccessibleName("Don't send " + text);
        // The index is captured by value: with two equal messages, the second button emits 1.
        connect(remove, &SymbolButton::clicked, this, [this, index] { emit withdraw(int(index)); });
        line->addWidget(remove, 0, Qt::AlignVCenter);
        layout()->addWidget(row);
        m_rows.push_back(row);
    }
}

TintedLabel* PendingMessages::messageLabel(std::size_t row) const
{
    // Null past the last row.
    return row < m_rows.size() ? m_rows[row]->findChild<TintedLabel*>() : nullptr;
}

SymbolButton* PendingMessages::removeButton(std::size_t row) const
{
    return row < m_rows.size() ? m_rows[row]->findChild<SymbolButton*>() : nullptr;
}

} // namespace tollin

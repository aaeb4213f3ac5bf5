/*
 * Passes the conversation's items, tail following and reveals on to the table it hosts. A change
 * of tail following is signalled from two places: the table's callback, and the setter once it has
 * handed the value over.
 */
#include "TranscriptView.h"

#include <QVBoxLayout>

namespace tollin {

TranscriptView::TranscriptView(Typography typography, Appearance appearance, QWidget* parent)
    : QWidget(parent), m_table(new TranscriptTableController(std::move(typography), appearance))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The table is made without a parent; adding it to this view's layout makes the view its
    // owner.
    layout->addWidget(m_table);
    m_table->onFollowsTailChange = [this](bool follows) { emit followsTailChanged(follows); };
}

void TranscriptView::setFollowsTail(bool follows)
{
    // Setting the value already held emits nothing, so a host that writes a signalled value back
    // starts no loop.
    if (follows == m_table->followsTail())
        return;
    m_table->setFollowsTail(follows);
    emit followsTailChanged(follows);
}

void TranscriptView::setItems(TranscriptItems items,
                              std::optional<TranscriptActivity> activity,
                              std::optional<std::size_t> unchangedBefore)
{
    m_table->update(std::move(items), activity, unchangedBefore);
}

void TranscriptView::setItems(std::size_t from, TranscriptItems tail,
                              std::optional<TranscriptActivity> activity)
{
    m_table->update(from, std::move(tail), activity);
}

void TranscriptView::reveal(const TranscriptReveal& reveal)
{
    m_table->reveal(reveal.itemID, reveal.words);
}

} // namespace tollin

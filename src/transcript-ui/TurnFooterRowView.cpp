/*
 * Fills, colours and lays out the footer of a finished turn. configure stores the text to copy,
 * writes the label, clears the checkmark and places the children. copyText shows the checkmark and
 * starts the one-shot timer whose end swaps the copy symbol back in. Both symbols go through
 * showCheckmark, which setColors also uses to redraw the one in view.
 */
#include "TurnFooterRowView.h"

#include "AssetCatalogue.h"
#include "DurationText.h"
#include "EndTimeText.h"
#include "Symbols.h"
#include "Time.h"
#include "TranscriptColumn.h"

#include <QClipboard>
#include <QGuiApplication>

#include <cmath>

namespace tollin {

TurnFooterRowView::TurnFooterRowView(const Typography& typography, Appearance appearance,
                                     QWidget* parent)
    : QWidget(parent), now([] { return tollin::now(); }), m_label(new QLabel(this)),
      m_copy(new QToolButton(this))
{
    setObjectName(QStringLiteral("turnFooter"));
    m_label->setFont(systemFont(12));
    // The row lies on the table's viewport, whose background role is Base: a label there draws
    // with the Text role unless told otherwise, and would ignore the faint colour set here.
    m_label->setForegroundRole(QPalette::WindowText);
    m_copy->setAutoRaise(true);
    m_copy->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_copy->setFocusPolicy(Qt::TabFocus);
    m_copy->setToolTip(QStringLiteral("Copy"));
    m_copy->setAccessibleName(QStringLiteral("Copy the answer"));
    m_copy->setIconSize(QSize(11, 11));
    m_copy->resize(22, 22);
    m_copiedReset.setSingleShot(true);
    m_copiedReset.setInterval(1500);
    connect(&m_copiedReset, &QTimer::timeout, this, [this] { showCheckmark(false); });
    connect(m_copy, &QToolButton::clicked, this, &TurnFooterRowView::copyText);
    // This also gives the button its first icon, since setColors ends in showCheckmark.
    setColors(typography, appearance);
}

void TurnFooterRowView::setColors(const Typography& typography, Appearance appearance)
{
    m_muted = typography.muted;
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, AssetCatalogue::application().resolvedColor(
                                               QStringLiteral("Faint"), appearance));
    m_label->setPalette(palette);
    // The icon is a pixmap painted in the muted colour, so a new colour shows only once it is
    // drawn again, in the state it is in.
    showCheckmark(m_checkmark);
}

void TurnFooterRowView::configure(std::int64_t seconds, double endedAt, const QString& text)
{
    m_text = text;
    m_label->setText(QString::fromStdString(durationText(seconds)) + QStringLiteral(" · ") +
                     QString::fromStdString(endTimeText(endedAt, now(), locale, timeZone)));
    // A turn without answer text has nothing to copy. The button comes back when a reused row gets
    // a text that is not empty.
    m_copy->setVisible(!text.isEmpty());
    // A reused footer never keeps another turn's checkmark.
    m_copiedReset.stop();
    showCheckmark(false);
    // The button's place depends on the label's width, and new text alone brings no resize event.
    layoutChildren();
}

void TurnFooterRowView::configure(const TranscriptItem::TurnEnd& end)
{
    configure(end.seconds, end.endedAt, QString::fromStdString(end.text));
}

void TurnFooterRowView::copyText()
{
    QGuiApplication::clipboard()->setText(m_text);
    showCheckmark(true);
    m_copiedReset.start(); // a second copy restarts the wait
}

void TurnFooterRowView::showCheckmark(bool checkmark)
{
    m_checkmark = checkmark;
    const QString symbol = checkmark ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
    m_copy->setIcon(QIcon(Symbols::pixmap(symbol, m_muted, QSizeF(11, 11), devicePixelRatioF())));
}

void TurnFooterRowView::layoutChildren()
{
    const TranscriptColumn column = TranscriptColumn::of(width());
    const QSize label = m_label->sizeHint();
    // A label hinted at 100 pixels gets 104; with left at 20 it ends at 124 and the button starts
    // at 128.
    const int labelWidth = int(std::ceil(label.width())) + 4;
    const int left = int(column.left);
    m_label->setGeometry(left, (height() - label.height()) / 2, labelWidth, label.height());
    m_copy->setGeometry(left + labelWidth + 4, (height() - 22) / 2, 22, 22);
}

void TurnFooterRowView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

} // namespace tollin

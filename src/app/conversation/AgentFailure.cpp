/*
 * Builds the card for a failed agent: a selectable message and, below it, a read-only text box for
 * the error output. The constructor makes the box just when there is output, and the later event
 * handlers check for it. From then on two events keep it right: a resize wraps the text anew and
 * refits the height, and a palette change sets the text colour again.
 */
#include "AgentFailure.h"

#include "CardSurface.h"
#include "TintedLabel.h"
#include "Typography.h"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace tollin {

AgentFailure::AgentFailure(const std::string& message, const std::string& output, QWidget* parent)
    : QWidget(parent), m_surface(new CardSurface(12, false, true))
{
    QVBoxLayout* stack = m_surface->fillCard(this, maximumWidth, 8);

    m_message = new TintedLabel(QString::fromStdString(message), Tint::failed, 13);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(m_message);
    // From here m_output stays null, which fitOutput and changeEvent test for; recolourOutput has
    // no test of its own, so its callers must.
    if (output.empty())
        return;

    auto* box = new CardSurface(6, true, false);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(10, 10, 10, 10);
    m_output = new QTextEdit;
    m_output->setAcceptRichText(false);
    m_output->setReadOnly(true);
    m_output->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The fixed height set in fitOutput covers the whole widget, so a frame would take room from
    // the text.
    m_output->setFrameShape(QFrame::NoFrame);
    m_output->setLineWrapMode(QTextEdit::WidgetWidth);
    m_output->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_output->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both the viewport and the style sheet leave the background undrawn, so the paper fill of the
    // box behind shows through.
    m_output->viewport()->setAutoFillBackground(false);
    m_output->setStyleSheet("QTextEdit { background: transparent; }");
    m_output->setFont(monospacedFont(11));
    recolourOutput();
    m_output->document()->setDocumentMargin(0);
    m_output->setPlainText(QString::fromStdString(output));
    boxLayout->addWidget(m_output);
    stack->addWidget(box);
    fitOutput();
}

void AgentFailure::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitOutput();
}

void AgentFailure::fitOutput()
{
    if (!m_output)
        return;
    // The box is as tall as its text up to the limit, beyond which it scrolls.
    const int width = std::max(1, m_output->viewport()->width());
    // The wrap width has to be set before the height is read, since the height follows from where
    // the lines break.
    m_output->document()->setTextWidth(width);
    const double text = m_output->document()->documentLayout()->documentSize().height();
    // Rounded up so that the last line is not cut: a text 90.2 high gives 91, one 400 high gives
    // 160 and scrolls.
    m_output->setFixedHeight(std::min(outputHeight, int(std::ceil(text))));
}

void AgentFailure::recolourOutput()
{
    QPalette colours = m_output->palette();
    colours.setColor(QPalette::Text, tintColor(Tint::ink));
    m_output->setPalette(colours);
}

void AgentFailure::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Inside the window a new appearance arrives as a change of the palette taken from the window.
    if (m_output && (event->type() == QEvent::PaletteChange ||
                     event->type() == QEvent::ApplicationPaletteChange))
        recolourOutput();
}

} // namespace tollin

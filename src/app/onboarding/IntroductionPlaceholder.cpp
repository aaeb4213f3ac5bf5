/*
 * Shows a greeting and a skip button centred on a paper-coloured background, and passes a click on
 * the button to the callback given at construction.
 */
#include "IntroductionPlaceholder.h"

#include "ButtonStyles.h"
#include "Motion.h"
#include "Palette.h"
#include "Typography.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tollin {

IntroductionPlaceholder::IntroductionPlaceholder(std::function<void()> skip, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Welcome to Vandrel Tollin"));
    auto* title = new QLabel(tr("Welcome to Vandrel Tollin"), this);
    title->setFont(systemFont(15, QFont::Medium));
    title->setForegroundRole(QPalette::PlaceholderText);
    m_skip = new QPushButton(tr("Skip"), this);
    m_skip->setAutoDefault(false);
    // Reduced motion is read once, when the view is built.
    InkCapsuleStyle::apply(m_skip, Motion::shared().reduced());
    // The connection owns the callback; an empty one is allowed and makes the click do nothing.
    connect(m_skip, &QPushButton::clicked, this, [skip = std::move(skip)] {
        if (skip)
            skip();
    });

    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(m_skip, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void IntroductionPlaceholder::paintEvent(QPaintEvent*)
{
    // A plain QWidget subclass paints no background of its own by default, so the fill is done
    // here.
    QPainter painter(this);
    painter.fillRect(rect(), Palette::paper());
}

} // namespace tollin

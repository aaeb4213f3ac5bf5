#include "SignInCard.h"

#include "ActionText.h"
#include "CardSurface.h"
#include "PlainToolTip.h"
#include "TintedLabel.h"
#include "Typography.h"

#include <QBoxLayout>
#include <QPushButton>

namespace tollin {

namespace {

constexpr double textSize = 13;

} // namespace

SignInCard::SignInCard(const std::string& harness, const std::vector<AuthMethod>& methods,
                       const std::optional<std::string>& failure, QWidget* parent)
    : QWidget(parent), m_surface(new CardSurface(12, false, true))
{
    QVBoxLayout* stack = m_surface->fillCard(this, maximumWidth, 10);

    m_title = new TintedLabel(QString::fromStdString(harness) + " needs you signed in.", Tint::ink,
                              textSize);
    m_title->setWordWrap(true);
    stack->addWidget(m_title);
    if (failure) {
        m_failure = new TintedLabel(QString::fromStdString(*failure), Tint::failed, textSize);
        m_failure->setWordWrap(true);
        m_failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
        stack->addWidget(m_failure);
    }
    if (methods.empty()) {
        m_hint = new TintedLabel("Sign in from Terminal, then open the conversation again.",
                                 Tint::muted, textSize);
        m_hint->setWordWrap(true);
        stack->addWidget(m_hint);
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    for (const AuthMethod& method : methods) {
        // The agent's name for the method: an "&" in it is shown, never taken as a key.
        auto* button = new QPushButton(actionText(QString::fromStdString(method.name)));
        button->setFont(systemFont(textSize));
        button->setAutoDefault(false);
        button->setToolTip(
            plainToolTip(QString::fromStdString(method.description.value_or(method.name))));
        button->setObjectName(QString::fromStdString(method.id));
        connect(button, &QPushButton::clicked, this,
                [this, id = QString::fromStdString(method.id)] { emit signIn(id); });
        row->addWidget(button, 0, Qt::AlignVCenter);
        m_buttons.push_back(button);
    }
    row->addStretch(1);
    stack->addLayout(row);
}

} // namespace tollin

/*
 * Builds the sign-in card: a title, the last failure if there is one, then either a hint or a row
 * with one button per method. A click leaves the card as signIn with that method's id. The row
 * lays its buttons out by hand between two widths each button reports: its size hint, which fits
 * the whole name, and its minimum, which fits only an ellipsis. The button keeps its full name as
 * its text and cuts it while painting, so the natural width it reports does not depend on the
 * width it was given.
 */
#include "SignInCard.h"

#include "ActionText.h"
#include "CardSurface.h"
#include "PlainToolTip.h"
#include "TintedLabel.h"
#include "Typography.h"

#include <QBoxLayout>
#include <QEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>
#include <numeric>

namespace tollin {

namespace {

constexpr double textSize = 13;
constexpr int buttonSpacing = 8;

// The buttons side by side at the leading edge, centred vertically. Where the row is narrower
// than their names, the narrowest buttons keep their full width and the widest share what is
// left, so a long name is cut short rather than every name.
class MethodRow : public QWidget {
public:
    explicit MethodRow(const std::vector<MethodButton*>& buttons) : m_buttons(buttons)
    {
        // The buttons come without a parent; from here the row owns them and deletes them with
        // itself.
        for (MethodButton* button : m_buttons)
            button->setParent(this);
        // Across, the row may shrink below its size hint, which is what makes names get cut; its
        // height stays that of the tallest button.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        return measure([](const MethodButton* button) { return button->sizeHint(); });
    }
    QSize minimumSizeHint() const override
    {
        return measure([](const MethodButton* button) { return button->minimumSizeHint(); });
    }

protected:
    bool event(QEvent* event) override
    {
        // A button's size changed with its font or style: the card measures the row again.
        if (event->type() == QEvent::LayoutRequest) {
            // The card's layout may give the row the size it already has, and then no resize event
            // follows, so the buttons are placed here as well.
            updateGeometry();
            place();
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    // Hands out the width from the narrowest button to the widest, each taking at most an equal
    // share of what is left, so what a narrow one does not use goes to the wider ones. With 300
    // pixels and natural widths of 60, 150 and 200, the two gaps leave 284: the first share is 94
    // and 60 is taken, then 224 is split into 112 and 112.
    void place()
    {
        std::vector<std::size_t> order(m_buttons.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return m_buttons[a]->sizeHint().width() < m_buttons[b]->sizeHint().width();
        });
        std::vector<int> widths(m_buttons.size());
        // The count is unsigned: without the floor of 1, an empty row would wrap round instead of
        // giving zero gaps.
        int left = width() - buttonSpacing * int(std::max<std::size_t>(1, m_buttons.size()) - 1);
        for (std::size_t placed = 0; placed < order.size(); ++placed) {
            const MethodButton* button = m_buttons[order[placed]];
            const int share = left / int(order.size() - placed);
            const int width = std::max(button->minimumSizeHint().width(),
                                       std::min(button->sizeHint().width(), share));
            // Widths are stored under the button's own index, so sorting decides only who is
            // served first and the buttons stay in the order they were given.
            widths[order[placed]] = width;
            left -= width;
        }
        int x = 0;
        for (std::size_t i = 0; i < m_buttons.size(); ++i) {
            const int height = m_buttons[i]->sizeHint().height();
            m_buttons[i]->setGeometry(x, (this->height() - height) / 2, widths[i], height);
            x += widths[i] + buttonSpacing;
        }
    }

    template <typename Size> QSize measure(Size size) const
    {
        QSize total(0, 0);
        for (const MethodButton* button : m_buttons) {
            const QSize one = size(button);
            // A gap is counted before each button but the first, matching the steps place() takes.
            total.rwidth() += one.width() + (button != m_buttons.front() ? buttonSpacing : 0);
            total.setHeight(std::max(total.height(), one.height()));
        }
        return total;
    }

    std::vector<MethodButton*> m_buttons;
};

} // namespace

MethodButton::MethodButton(const QString& name, QWidget* parent)
    // The agent's name for the method: an "&" in it is shown, never taken as a key.
    : QPushButton(actionText(name), parent), m_name(name)
{
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
}

QSize MethodButton::minimumSizeHint() const
{
    // Taking the name's width from the natural one leaves the frame and padding, to which the
    // ellipsis is added: a hint of 120 with a name of 80 and an ellipsis of 10 gives 50.
    const QSize natural = sizeHint();
    const QFontMetrics metrics = fontMetrics();
    return {natural.width() - metrics.horizontalAdvance(m_name) +
                metrics.horizontalAdvance(QStringLiteral("\u2026")),
            natural.height()};
}

QString MethodButton::shownText() const
{
    const QFontMetrics metrics = fontMetrics();
    const int full = metrics.horizontalAdvance(m_name);
    // The name loses as many pixels as the button lacks: with a name of 80 and a hint of 120, a
    // button 100 wide has room for 60.
    const int room = full + width() - sizeHint().width();
    return room >= full ? m_name : metrics.elidedText(m_name, Qt::ElideRight, room);
}

void MethodButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Only the painted copy of the text is replaced. Setting the cut text on the button would
    // shrink its size hint, and shownText() measures against that hint.
    option.text = actionText(shownText());
    painter.drawControl(QStyle::CE_PushButton, option);
}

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
    for (const AuthMethod& method : methods) {
        auto* button = new MethodButton(QString::fromStdString(method.name));
        button->setFont(systemFont(textSize));
        // In a dialog, Return can press an auto-default button; a sign-in should not start that
        // way.
        button->setAutoDefault(false);
        // Without a description the tip gives the name, which can then be read whole even where
        // the button cuts it.
        button->setToolTip(
            plainToolTip(QString::fromStdString(method.description.value_or(method.name))));
        button->setObjectName(QString::fromStdString(method.id));
        // The id is copied into the handler because the click comes after the methods passed in
        // may be gone.
        connect(button, &QPushButton::clicked, this,
                [this, id = QString::fromStdString(method.id)] { emit signIn(id); });
        m_buttons.push_back(button);
    }
    // Without methods the row is empty and takes no room.
    if (!m_buttons.empty())
        stack->addWidget(new MethodRow(m_buttons));
}

} // namespace tollin

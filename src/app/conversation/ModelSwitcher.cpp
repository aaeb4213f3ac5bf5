#include "ModelSwitcher.h"

#include "AccessibleFactory.h"
#include "ActionText.h"
#include "Elision.h"
#include "LaunchArguments.h"
#include "MenuLabel.h"
#include "Palette.h"
#include "Symbols.h"
#include "TintedLabel.h"
#include "Typography.h"

#include <QActionGroup>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace tollin {

namespace {

// Spaces of every kind and tabs are trimmed from the query; line breaks are not.
QString trimmedQuery(const QString& query)
{
    auto blank = [](QChar c) { return c == '\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = query.size();
    while (begin < end && blank(query[begin]))
        ++begin;
    while (end > begin && blank(query[end - 1]))
        --end;
    return query.mid(begin, end - begin);
}

class Divider : public QWidget {
public:
    Divider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::line()); }
};

// One model of the panel's list: its name, its description cut at the end, and at the trailing
// edge the current mark or the row's shortcut. Heard as a button named by the model, with the
// selected trait on the current one.
class ModelRow : public QWidget {
    Q_OBJECT

public:
    ModelRow(ConfigChoice choice, std::optional<QString> shortcut, bool current, bool highlighted,
             std::function<void()> action, std::function<void()> hovered)
        : m_choice(std::move(choice)), m_shortcut(std::move(shortcut)), m_current(current),
          m_highlighted(highlighted), m_action(std::move(action)), m_hovered(std::move(hovered))
    {
        setFixedHeight(28);
        // Before the name, whose notice would make a plain widget's interface first.
        installAccessible<ModelRow, SelectableButtonAccessible<ModelRow>>();
        setAccessibleName(QString::fromStdString(m_choice.name));
    }

    const ConfigChoice& choice() const { return m_choice; }
    bool isSelected() const { return m_current; }
    QString trailing() const { return m_current ? "✓" : m_shortcut.value_or(QString()); }
    void setHighlighted(bool highlighted)
    {
        m_highlighted = highlighted;
        update();
    }
    void click() { m_action(); }
    void hover() { m_hovered(); }

protected:
    void enterEvent(QEnterEvent*) override { m_hovered(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_action();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_highlighted) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Palette::line());
            painter.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        QRect content = rect().adjusted(8, 0, -8, 0);
        // The trailing mark first, so the texts know what room is left.
        int trailingWidth = 0;
        if (m_current) {
            const QPixmap check =
                Symbols::pixmap("checkmark", Palette::ink(), QSizeF(11, 11), devicePixelRatioF());
            painter.drawPixmap(QRectF(content.right() - 11, (height() - 11) / 2.0, 11, 11), check,
                               QRectF(check.rect()));
            trailingWidth = 11;
        } else if (m_shortcut) {
            painter.setFont(systemFont(11));
            trailingWidth = painter.fontMetrics().horizontalAdvance(*m_shortcut);
            painter.setPen(Palette::faint());
            painter.drawText(content, Qt::AlignRight | Qt::AlignVCenter, *m_shortcut);
        }
        const int room = content.width() - trailingWidth - (trailingWidth ? 8 : 0);
        // The name keeps its width; the description gives way first.
        painter.setFont(systemFont(13));
        // The agent's names drawn on the row's one line, whatever breaks they hold.
        const QString name = oneLine(QString::fromStdString(m_choice.name));
        const int nameWidth = std::min(room, painter.fontMetrics().horizontalAdvance(name) + 1);
        painter.setPen(Palette::ink());
        painter.drawText(QRect(content.left(), 0, nameWidth, height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(name, Qt::ElideRight, nameWidth));
        if (m_choice.description) {
            painter.setFont(systemFont(12));
            const int left = content.left() + nameWidth + 8;
            const int width = std::max(0, room - nameWidth - 16);
            painter.setPen(Palette::faint());
            painter.drawText(
                QRect(left, 0, width, height()), Qt::AlignLeft | Qt::AlignVCenter,
                painter.fontMetrics().elidedText(
                    oneLine(QString::fromStdString(*m_choice.description)), Qt::ElideRight, width));
        }
    }

private:
    ConfigChoice m_choice;
    std::optional<QString> m_shortcut;
    bool m_current;
    bool m_highlighted;
    std::function<void()> m_action;
    std::function<void()> m_hovered;
};

constexpr int capHeight = 16;

// A key combination on a small outlined tile, then what it does.
class KeyHint : public QWidget {
    Q_OBJECT

public:
    KeyHint(const QString& keys, const QString& label) : m_keys(keys)
    {
        // Heard as one text that reads both; before the name, whose notice would make a plain
        // widget's interface first.
        installAccessible<KeyHint, CombinedAccessible>();
        auto* pair = new QHBoxLayout(this);
        pair->setContentsMargins(0, 0, 0, 0);
        pair->setSpacing(6);
        // The cap keeps its own 16 pt whatever height the footer offers, so its outline never
        // reaches the footer's edge.
        auto* cap = new TintedLabel(keys, Tint::muted, 10);
        cap->setObjectName("keyCap");
        cap->setContentsMargins(4, 0, 4, 0);
        cap->setFixedHeight(std::max(capHeight, cap->sizeHint().height()));
        m_cap = cap;
        pair->addWidget(cap, 0, Qt::AlignVCenter);
        pair->addWidget(new TintedLabel(label, Tint::faint, 11), 0, Qt::AlignVCenter);
        setAccessibleName(keys + " " + label);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Palette::line(), 1));
        painter.drawRoundedRect(QRectF(m_cap->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }

private:
    QString m_keys;
    QWidget* m_cap;
};

// The effort row's look: the option's name, the current effort and a chevron, on the hairline
// colour while the pointer is over it.
class EffortButton : public QToolButton {
public:
    EffortButton()
    {
        setFixedHeight(28);
        setPopupMode(QToolButton::InstantPopup);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setTexts(QString name, QString current)
    {
        m_name = std::move(name);
        m_current = std::move(current);
        setAccessibleName(m_name);
        setAccessibleDescription(m_current);
        update();
    }

protected:
    void enterEvent(QEnterEvent* event) override
    {
        QToolButton::enterEvent(event);
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent* event) override
    {
        QToolButton::leaveEvent(event);
        m_hovered = false;
        update();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_hovered) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Palette::line());
            painter.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        const QRect content = rect().adjusted(8, 0, -8, 0);
        painter.setFont(systemFont(13));
        painter.setPen(Palette::ink());
        painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter, m_name);
        const QPixmap chevron =
            Symbols::pixmap("chevron.right", Palette::faint(), QSizeF(9, 9), devicePixelRatioF());
        painter.drawPixmap(QRectF(content.right() - 9, (height() - 9) / 2.0, 9, 9), chevron,
                           QRectF(chevron.rect()));
        painter.setPen(Palette::muted());
        painter.drawText(content.adjusted(0, 0, -15, 0), Qt::AlignRight | Qt::AlignVCenter,
                         m_current);
    }

private:
    QString m_name;
    QString m_current;
    bool m_hovered = false;
};

} // namespace

SwitcherPanel::SwitcherPanel(ConfigOption model, std::optional<ConfigOption> effort,
                             ChooseOption choose, std::function<void()> dismiss, QWidget* parent)
    : QFrame(parent, Qt::Popup), m_model(std::move(model)), m_effort(std::move(effort)),
      m_choose(std::move(choose)), m_dismiss(std::move(dismiss))
{
    // The click that closes the popover must not reach the label and open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    setFixedWidth(panelWidth);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Palette::surface());
    setPalette(colours);
    setFrameShape(QFrame::Box);
    setLineWidth(0);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* searchRow = new QWidget;
    searchRow->setFixedHeight(36);
    auto* searchLine = new QHBoxLayout(searchRow);
    searchLine->setContentsMargins(12, 0, 12, 0);
    searchLine->setSpacing(8);
    auto* glass = new QLabel;
    glass->setPixmap(
        Symbols::pixmap("magnifyingglass", Palette::faint(), QSizeF(12, 12), devicePixelRatioF()));
    searchLine->addWidget(glass);
    m_search = new QLineEdit;
    m_search->setFrame(false);
    m_search->setPlaceholderText("Search models");
    m_search->setFont(systemFont(13));
    QPalette fieldColours = m_search->palette();
    fieldColours.setColor(QPalette::Base, Qt::transparent);
    fieldColours.setColor(QPalette::PlaceholderText, Palette::faint());
    m_search->setPalette(fieldColours);
    m_search->installEventFilter(this);
    searchLine->addWidget(m_search, 1);
    stack->addWidget(searchRow);
    stack->addWidget(new Divider);

    m_listHost = new QWidget;
    m_list = new QVBoxLayout(m_listHost);
    m_list->setContentsMargins(4, 4, 4, 4);
    m_list->setSpacing(1);
    stack->addWidget(m_listHost);
    m_lower = new QWidget;
    auto* lower = new QVBoxLayout(m_lower);
    lower->setContentsMargins(0, 0, 0, 0);
    lower->setSpacing(0);
    stack->addWidget(m_lower);

    connect(m_search, &QLineEdit::textChanged, this, &SwitcherPanel::queryChanged);
    connect(m_search, &QLineEdit::returnPressed, this, &SwitcherPanel::pick);

    // The highlight as the panel appears: the current model, else the first match.
    const std::vector<ConfigChoice> found = matches(m_model, {});
    if (const std::optional<ConfigChoice> current = m_model.currentChoice())
        m_highlighted = current->value;
    else if (!found.empty())
        m_highlighted = found.front().value;
    rebuild();
}

void SwitcherPanel::setOptions(ConfigOption model, std::optional<ConfigOption> effort)
{
    m_model = std::move(model);
    m_effort = std::move(effort);
    rebuild();
}

QString SwitcherPanel::query() const
{
    return m_search->text();
}

void SwitcherPanel::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    m_search->setFocus(Qt::PopupFocusReason);
}

std::vector<ConfigChoice> SwitcherPanel::matches(const ConfigOption& model, const QString& query)
{
    const QString trimmed = trimmedQuery(query);
    if (trimmed.isEmpty())
        return model.choices;
    std::vector<ConfigChoice> found;
    for (const ConfigChoice& choice : model.choices) {
        if (QString::fromStdString(choice.name).contains(trimmed, Qt::CaseInsensitive) ||
            QString::fromStdString(choice.value).contains(trimmed, Qt::CaseInsensitive))
            found.push_back(choice);
    }
    return found;
}

std::optional<std::string> SwitcherPanel::move(const std::vector<ConfigChoice>& matches,
                                               const std::optional<std::string>& highlighted,
                                               int step)
{
    if (matches.empty())
        return highlighted;
    const int last = int(matches.size()) - 1;
    int position = -1;
    for (int index = 0; index <= last && highlighted; ++index) {
        if (matches[std::size_t(index)].value == *highlighted) {
            position = index;
            break;
        }
    }
    if (position < 0)
        return matches[step > 0 ? 0 : std::size_t(last)].value;
    return matches[std::size_t(std::clamp(position + step, 0, last))].value;
}

std::optional<QString> SwitcherPanel::shortcut(const ConfigOption& model,
                                               const ConfigChoice& choice)
{
    for (std::size_t index = 0; index < model.choices.size() && index < 9; ++index) {
        if (model.choices[index] == choice)
            return "Ctrl+Alt+" + QString::number(index + 1);
    }
    return std::nullopt;
}

std::vector<std::string> SwitcherPanel::shownValues() const
{
    std::vector<std::string> values;
    for (QWidget* row : m_rows)
        values.push_back(static_cast<ModelRow*>(row)->choice().value);
    return values;
}

QString SwitcherPanel::emptyText() const
{
    return m_empty ? m_empty->text() : QString();
}

std::vector<QString> SwitcherPanel::footerHints() const
{
    return m_hints;
}

QString SwitcherPanel::trailingText(std::size_t row) const
{
    return row < m_rows.size() ? static_cast<ModelRow*>(m_rows[row])->trailing() : QString();
}

void SwitcherPanel::hoverRow(std::size_t row)
{
    if (row < m_rows.size())
        static_cast<ModelRow*>(m_rows[row])->hover();
}

void SwitcherPanel::clickRow(std::size_t row)
{
    if (row < m_rows.size())
        static_cast<ModelRow*>(m_rows[row])->click();
}

void SwitcherPanel::queryChanged()
{
    // Every change of the query starts the highlight over at the first match.
    const std::vector<ConfigChoice> found = matches(m_model, query());
    m_highlighted = found.empty() ? std::nullopt : std::optional(found.front().value);
    rebuild();
}

void SwitcherPanel::pick()
{
    if (!m_highlighted)
        return;
    for (const ConfigChoice& choice : matches(m_model, query())) {
        if (choice.value == *m_highlighted) {
            const std::string id = m_model.id;
            const std::string value = *m_highlighted;
            auto dismiss = m_dismiss;
            m_choose(id, value);
            dismiss();
            return;
        }
    }
}

bool SwitcherPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            // Consumed even with nothing to move through, so the field never sees it.
            m_highlighted =
                move(matches(m_model, query()), m_highlighted, key == Qt::Key_Down ? 1 : -1);
            for (QWidget* row : m_rows) {
                auto* model = static_cast<ModelRow*>(row);
                model->setHighlighted(m_highlighted && model->choice().value == *m_highlighted);
            }
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void SwitcherPanel::rebuild()
{
    for (QWidget* row : m_rows)
        delete row;
    m_rows.clear();
    delete m_empty;
    m_empty = nullptr;
    const std::optional<ConfigChoice> current = m_model.currentChoice();
    const std::vector<ConfigChoice> found = matches(m_model, query());
    for (const ConfigChoice& choice : found) {
        const std::string value = choice.value;
        auto* row = new ModelRow(
            choice, shortcut(m_model, choice), current && current->value == value,
            m_highlighted == value,
            [this, value] {
                const std::string id = m_model.id;
                auto dismiss = m_dismiss;
                m_choose(id, value);
                dismiss();
            },
            [this, value] {
                m_highlighted = value;
                for (QWidget* other : m_rows) {
                    auto* model = static_cast<ModelRow*>(other);
                    model->setHighlighted(model->choice().value == value);
                }
            });
        m_list->addWidget(row);
        m_rows.push_back(row);
    }
    if (found.empty()) {
        m_empty = new TintedLabel("No model matches “" + query() + "”.", Tint::muted, 12);
        m_empty->setMinimumHeight(28);
        m_empty->setContentsMargins(8, 0, 8, 0);
        m_list->addWidget(m_empty);
    }

    // The effort row stays while there is one, so that its menu, open while the agent changes
    // its options, stays open and follows them; the footer is made anew.
    QLayout* lower = m_lower->layout();
    const bool effortRow = m_effort && !m_effort->choices.empty();
    if (!effortRow && m_effortSection) {
        delete m_effortSection;
        m_effortSection = nullptr;
        m_effortRow = nullptr;
        m_effortGroup = nullptr;
        m_effortChoices.clear();
    }
    if (effortRow && !m_effortSection) {
        m_effortSection = new QWidget;
        auto* section = new QVBoxLayout(m_effortSection);
        section->setContentsMargins(0, 0, 0, 0);
        section->setSpacing(0);
        section->addWidget(new Divider);
        auto* holder = new QWidget;
        auto* padding = new QVBoxLayout(holder);
        padding->setContentsMargins(4, 4, 4, 4);
        auto* button = new EffortButton;
        auto* menu = new QMenu(button);
        menu->setFont(systemFont(13));
        button->setMenu(menu);
        padding->addWidget(button);
        section->addWidget(holder);
        lower->addWidget(m_effortSection);
        m_effortRow = button;
    }
    if (effortRow)
        fillEffortRow();
    delete m_footer;
    m_footer = nullptr;
    m_hints.clear();
    if (m_effort || m_model.choices.size() >= 2) {
        if (m_model.choices.size() >= 2)
            m_hints.push_back("Ctrl+Alt+1 Pick a model");
        if (m_effort)
            m_hints.push_back("Ctrl+Shift+E Next effort");
        m_footer = new QWidget;
        auto* section = new QVBoxLayout(m_footer);
        section->setContentsMargins(0, 0, 0, 0);
        section->setSpacing(0);
        section->addWidget(new Divider);
        auto* footer = new QWidget;
        footer->setFixedHeight(32);
        auto* line = new QHBoxLayout(footer);
        line->setContentsMargins(12, 0, 12, 0);
        line->setSpacing(14);
        auto hint = [&](const QString& keys, const QString& label) {
            line->addWidget(new KeyHint(keys, label), 0, Qt::AlignVCenter);
        };
        if (m_model.choices.size() >= 2)
            hint("Ctrl+Alt+1", "Pick a model");
        if (m_effort)
            hint("Ctrl+Shift+E", "Next effort");
        line->addStretch(1);
        section->addWidget(footer);
        lower->addWidget(m_footer);
    }
    adjustSize();
}

void SwitcherPanel::fillEffortRow()
{
    const std::optional<ConfigChoice> current = m_effort->currentChoice();
    auto* button = static_cast<EffortButton*>(m_effortRow);
    button->setTexts(oneLine(QString::fromStdString(m_effort->name)),
                     current ? oneLine(QString::fromStdString(current->name)) : QString());
    QMenu* menu = m_effortRow->menu();
    auto on = [&](const ConfigChoice& choice) { return current && current->value == choice.value; };
    // The same choices (a new current one, as after a pick): only the check moves, and no item
    // goes while its own pick is still being delivered.
    if (m_effortChoices == m_effort->choices) {
        const QList<QAction*> items = menu->actions();
        for (qsizetype index = 0; index < items.size(); ++index)
            items[index]->setChecked(on(m_effortChoices[std::size_t(index)]));
        return;
    }
    m_effortChoices = m_effort->choices;
    menu->clear();
    delete m_effortGroup;
    m_effortGroup = new QActionGroup(menu);
    for (const ConfigChoice& choice : m_effortChoices) {
        // The agent's name for the choice: an "&" in it is shown, never taken as a key, and a tab
        // does not push the rest of it over to where a key combination would stand.
        QAction* item = menu->addAction(actionText(oneLine(QString::fromStdString(choice.name))));
        item->setCheckable(true);
        item->setChecked(on(choice));
        m_effortGroup->addAction(item);
        // The option's id as it is when picked: the agent may rename it while the menu is open.
        connect(item, &QAction::triggered, this, [this, value = choice.value] {
            if (m_effort)
                m_choose(m_effort->id, value);
        });
    }
}

ModelSwitcher::ModelSwitcher(QWidget* parent) : QWidget(parent), m_label(new MenuLabel)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    m_label->setPopupMode(QToolButton::DelayedPopup);
    m_label->setToolTip("Model and effort");
    m_label->setAccessibleName("Model");
    connect(m_label, &QToolButton::clicked, this, [this] { setPresented(!isPresented()); });
    // As narrow as its label may become (the composer shares out the room of its row).
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    m_opensWhenShown = screenshotScene() == QStringLiteral("model-switcher");
    refresh();
}

void ModelSwitcher::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_opensWhenShown || event->spontaneous())
        return;
    m_opensWhenShown = false;
    // After the window's layouts have settled, so that the panel opens under the label where it
    // finally stands.
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            setPresented(true);
    });
}

ModelSwitcher::~ModelSwitcher()
{
    // The open panel is a child; its going must not reach a half-destroyed switcher.
    if (m_panel)
        disconnect(m_panel, nullptr, this, nullptr);
}

std::optional<ConfigOption> ModelSwitcher::modelOption(const std::vector<ConfigOption>& options)
{
    for (const ConfigOption& option : options) {
        if (option.category == "model" || option.id == "model")
            return option;
    }
    return std::nullopt;
}

std::optional<ConfigOption> ModelSwitcher::effortOption(const std::vector<ConfigOption>& options)
{
    for (const ConfigOption& option : options) {
        if (option.category == "thought_level" || option.id == "effort")
            return option;
    }
    return std::nullopt;
}

std::optional<ConfigChoice> ModelSwitcher::nextChoice(const ConfigOption& effort)
{
    const std::size_t count = effort.choices.size();
    if (count < 2)
        return std::nullopt;
    std::ptrdiff_t position = -1;
    if (const std::optional<ConfigChoice> current = effort.currentChoice()) {
        for (std::size_t index = 0; index < count; ++index) {
            if (effort.choices[index].value == current->value) {
                position = std::ptrdiff_t(index);
                break;
            }
        }
    }
    return effort.choices[std::size_t(position + 1) % count];
}

QString ModelSwitcher::accessibleValue(const std::vector<ConfigOption>& options)
{
    QStringList names;
    for (const auto& option : {modelOption(options), effortOption(options)}) {
        if (!option)
            continue;
        if (const std::optional<ConfigChoice> current = option->currentChoice())
            names << QString::fromStdString(current->name);
    }
    return names.join(", ");
}

void ModelSwitcher::setOptions(std::vector<ConfigOption> options)
{
    m_options = std::move(options);
    refresh();
}

void ModelSwitcher::setShortcutsEnabled(bool enabled)
{
    if (m_shortcutsEnabled == enabled)
        return;
    m_shortcutsEnabled = enabled;
    rebindShortcuts();
}

void ModelSwitcher::choose(std::string optionId, std::string value)
{
    if (onChoose)
        onChoose(std::move(optionId), std::move(value));
}

void ModelSwitcher::setPresented(bool presented)
{
    const std::optional<ConfigOption> model = modelOption(m_options);
    if (presented && !m_panel && model) {
        m_panel = new SwitcherPanel(
            *model, effortOption(m_options),
            [this](std::string id, std::string value) { choose(std::move(id), std::move(value)); },
            [this] { setPresented(false); }, this);
        m_panel->setAttribute(Qt::WA_DeleteOnClose);
        // Closed by the platform (a click outside it): the switcher learns of it here.
        connect(m_panel, &QObject::destroyed, this, [this, panel = m_panel] {
            if (m_panel != panel)
                return;
            m_panel = nullptr;
            m_label->setOpen(false);
        });
        m_panel->adjustSize();
        // Below the label, its leading edge under the label's; above it when there is no room
        // below. A panel taller than the room on either side (an agent with a great many
        // models) starts at the top of the screen, so that its search field is in sight, and
        // none leaves the screen at the side.
        QPoint place = m_label->mapToGlobal(QPoint(0, m_label->height() + 4));
        if (const QScreen* screen = m_label->screen()) {
            const QRect room = screen->availableGeometry();
            if (place.y() + m_panel->height() > room.bottom()) {
                const int above = m_label->mapToGlobal(QPoint(0, 0)).y() - m_panel->height() - 4;
                place.setY(std::max(above, room.top()));
            }
            place.setX(
                std::max(room.left(), std::min(place.x(), room.right() + 1 - m_panel->width())));
        }
        m_panel->QWidget::move(place);
        m_panel->show();
        m_label->setOpen(true);
        // The keys its footer names work in the open panel too.
        rebindShortcuts();
    } else if (!presented && m_panel) {
        // The panel goes later (it deletes itself on close), so a pick made from inside it
        // finishes first.
        SwitcherPanel* panel = m_panel;
        disconnect(panel, nullptr, this, nullptr);
        m_panel = nullptr;
        m_label->setOpen(false);
        panel->close();
    }
}

void ModelSwitcher::refresh()
{
    const std::optional<ConfigOption> model = modelOption(m_options);
    setVisible(model.has_value());
    if (!model) {
        setPresented(false);
        rebindShortcuts();
        return;
    }
    const std::optional<ConfigOption> effort = effortOption(m_options);
    const std::optional<ConfigChoice> currentModel = model->currentChoice();
    const std::optional<ConfigChoice> currentEffort =
        effort ? effort->currentChoice() : std::nullopt;
    // On the label's one line: a break in a name would draw its halves over each other's edges.
    m_label->setTexts(
        oneLine(QString::fromStdString(currentModel ? currentModel->name : model->name)),
        currentEffort ? oneLine(QString::fromStdString(currentEffort->name)) : QString());
    m_label->setAccessibleDescription(accessibleValue(m_options));
    if (m_panel)
        m_panel->setOptions(*model, effort);
    rebindShortcuts();
}

void ModelSwitcher::rebindShortcuts()
{
    // Those of a panel that has gone went with it.
    for (const QPointer<QShortcut>& shortcut : m_shortcuts)
        delete shortcut.data();
    m_shortcuts.clear();
    const std::optional<ConfigOption> model = modelOption(m_options);
    if (!m_shortcutsEnabled || !model)
        return;
    // The open panel is a window of its own, which has the keyboard: the keys are bound in it as
    // well as in the switcher's window.
    auto bind = [this](const QKeySequence& keys, std::string id, std::string value) {
        for (QWidget* owner : {static_cast<QWidget*>(this), static_cast<QWidget*>(m_panel)}) {
            if (!owner)
                continue;
            auto* shortcut = new QShortcut(keys, owner);
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, this,
                    [this, id, value] { choose(id, value); });
            m_shortcuts.emplace_back(shortcut);
        }
    };
    for (std::size_t index = 0; index < model->choices.size() && index < 9; ++index)
        bind(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key(Qt::Key_1 + int(index))), model->id,
             model->choices[index].value);
    const std::optional<ConfigOption> effort = effortOption(m_options);
    if (effort) {
        if (const std::optional<ConfigChoice> next = nextChoice(*effort))
            bind(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), effort->id, next->value);
    }
}

std::vector<QKeySequence> ModelSwitcher::boundKeys() const
{
    std::vector<QKeySequence> keys;
    for (const QPointer<QShortcut>& shortcut : m_shortcuts)
        if (shortcut && shortcut->parent() == this)
            keys.push_back(shortcut->key());
    return keys;
}

} // namespace tollin

#include "ModelSwitcher.moc"

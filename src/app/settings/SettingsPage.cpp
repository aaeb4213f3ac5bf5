#include "SettingsPage.h"

#include "ButtonStyles.h"
#include "Hairline.h"
#include "KeptScrollBarStyle.h"
#include "KeyringRow.h"
#include "Log.h"
#include "Palette.h"
#include "SettingText.h"
#include "SettingsStore.h"
#include "ShellState.h"
#include "Symbols.h"
#include "Text.h"
#include "Typography.h"
#include "Workspace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

namespace tollin {

namespace {

const Logger kLog("settings");

using Kind = Setting::Control::Kind;

} // namespace

std::vector<SettingsPane> allPanes(const std::vector<Project>& projects)
{
    std::vector<SettingsPane> panes = SettingsPane::personal();
    for (const SettingsPane& pane : SettingsPane::agentsAndExperiments())
        panes.push_back(pane);
    for (const Project& project : projects)
        panes.push_back(SettingsPane::project(QString::fromStdString(project.id)));
    for (const SettingsPane& pane : SettingsPane::more())
        panes.push_back(pane);
    return panes;
}

QString trimmedQuery(const QString& query)
{
    return trimmedOfSpace(query);
}

bool SettingMatcher::matches(const Setting& setting, const AccentBlindText& query)
{
    for (const QString* text : {&setting.title, &setting.detail, &setting.id})
        if (prepared(*text).contains(query))
            return true;
    return false;
}

const AccentBlindText& SettingMatcher::prepared(const QString& text)
{
    auto found = m_texts.find(text);
    if (found != m_texts.end())
        return *found;
    // Details follow the settings (folders, names): what is no longer shown is let go now and then.
    if (m_texts.size() >= 4096)
        m_texts.clear();
    return *m_texts.insert(text, AccentBlindText(text.toStdU16String()));
}

SettingRow::SettingRow(const Setting& setting, Workspace& workspace, ShellState& shell,
                       SettingsStore& store, SettingControlHooks hooks, QWidget* parent)
    : QWidget(parent), m_setting(setting), m_store(store)
{
    auto* row = new QHBoxLayout(this);
    if (setting.control.kind == Kind::huggingFace || setting.control.kind == Kind::openAlex) {
        // The keyring's rows draw themselves whole, texts and padding included.
        row->setContentsMargins(0, 0, 0, 0);
        if (setting.control.kind == Kind::huggingFace)
            m_keyring = new HuggingFaceTokenRow(setting, hooks, this);
        else
            m_keyring = new OpenAlexKeyRow(setting, hooks, this);
        m_text = m_keyring->text();
        row->addWidget(m_keyring);
        return;
    }
    m_text = new SettingText(setting, this);
    m_control = new SettingControl(setting, workspace, shell, store, std::move(hooks), this);
    row->setContentsMargins(0, 18, 0, 18);
    row->setSpacing(24);
    // The tree's cards are tall: its texts keep to their top.
    const Qt::Alignment align =
        setting.control.kind == Kind::tree ? Qt::AlignTop : Qt::AlignVCenter;
    row->addWidget(m_text, 1, align);
    row->addWidget(m_control, 0, align);
    connect(&m_store, &SettingsStore::problemChanged, this, &SettingRow::followProblem);
    followProblem();
}

void SettingRow::setSetting(const Setting& setting)
{
    m_setting = setting;
    if (m_keyring) {
        m_keyring->setSetting(setting);
        return;
    }
    m_text->setSetting(setting);
    m_control->setSetting(setting);
}

void SettingRow::followProblem()
{
    // Actions and the file's own buttons still work on a broken file; writing a key would not.
    m_control->setEnabled(!(m_store.problem() && setting().control.key()));
}

FileProblems::FileProblems(SettingsStore& store,
                           std::function<void(const std::filesystem::path&)> openFile,
                           QWidget* parent)
    : QFrame(parent), m_store(store),
      m_title(roleLabel({}, systemFont(13, QFont::Medium), TextRole::ink)), m_lines(new QWidget)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    auto* mark = new QLabel;
    mark->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"),
                                    Palette::failed(), QSizeF(12, 12), devicePixelRatioF()));
    mark->setContentsMargins(0, 3, 0, 0);
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(m_title);
    m_title->setWordWrap(true);
    texts->addWidget(m_lines);
    auto* lines = new QVBoxLayout(m_lines);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    row->addLayout(texts, 1);
    auto* open = new QPushButton(tr("Open settings.toml"));
    OutlineButtonStyle::apply(open);
    connect(open, &QPushButton::clicked, this,
            [this, openFile = std::move(openFile)] { openFile(m_store.url()); });
    m_open = open;
    row->addWidget(open, 0, Qt::AlignTop);
    for (auto changed : {&SettingsStore::problemChanged, &SettingsStore::warningsChanged})
        connect(&m_store, changed, this, &FileProblems::refresh);
    refresh();
}

QString FileProblems::title() const
{
    return isHidden() ? QString() : m_title->text();
}

QStringList FileProblems::lines() const
{
    QStringList texts;
    for (QLabel* line : m_lines->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        texts << line->text();
    return texts;
}

QWidget* FileProblems::openButton() const
{
    return m_open;
}

void FileProblems::refresh()
{
    QStringList lines;
    if (m_store.problem()) {
        m_title->setText(QStringLiteral("settings.toml is not valid TOML, so Tollin is not "
                                        "reading it."));
        lines << QString::fromStdString(*m_store.problem()) +
                     QStringLiteral(". Settings stay as they were until it is fixed.");
    } else if (!m_store.warnings().empty()) {
        m_title->setText(
            QStringLiteral("settings.toml has problems. Tollin uses the default for each."));
        for (const std::string& warning : m_store.warnings())
            lines << QString::fromStdString(warning);
    }
    setVisible(!lines.isEmpty());
    m_open->setVisible(m_store.problem().has_value());
    if (lines == this->lines())
        return;
    for (QLabel* line : m_lines->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        delete line;
    QFont mono = monospacedFont(12);
    for (const QString& text : lines) {
        QLabel* line = roleLabel(text, mono, TextRole::muted, m_lines);
        line->setWordWrap(true);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_lines->layout()->addWidget(line);
    }
}

void FileProblems::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Palette::line(), 1));
    painter.setBrush(Palette::surface());
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

SettingsPage::SettingsPage(Workspace& workspace, ShellState& shell, SettingsStore& store,
                           SettingControlHooks hooks, QWidget* parent)
    : QScrollArea(parent), m_workspace(workspace), m_shell(shell), m_store(store),
      m_hooks(withDesktopDefaults(std::move(hooks))), m_column(new QWidget)
{
    m_hooks.remove = [this](const Project& project) { confirmRemoval(project); };
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The column's length changes at every keystroke of a search, and the bar with it.
    KeptScrollBarStyle::apply(verticalScrollBar());
    auto* holder = new QWidget;
    auto* outer = new QHBoxLayout(holder);
    outer->setContentsMargins(44, 64, 44, 48);
    m_column->setMaximumWidth(760);
    outer->addWidget(m_column, 1, Qt::AlignTop);
    outer->addStretch(0);
    setWidget(holder);
    viewport()->setAutoFillBackground(false);
    holder->setAutoFillBackground(false);

    m_layout = new QVBoxLayout(m_column);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    QFont titleFont = systemFont(24, QFont::DemiBold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.4);
    m_title = roleLabel({}, titleFont, TextRole::ink, m_column);
    // A project's name, or a search the person typed, may be longer than the column is wide:
    // these lines wrap, where one unbroken line would widen the column past the page's edge and
    // take its own end, and every control, out of sight.
    m_title->setWordWrap(true);
    m_title->setContentsMargins(0, 0, 0, 12);
    m_title->hide();
    m_problems = new FileProblems(store, m_hooks.openFile, m_column);
    m_none = roleLabel({}, systemFont(13), TextRole::muted, m_column);
    m_none->setWordWrap(true);
    m_none->setObjectName(QStringLiteral("none"));
    m_none->setContentsMargins(0, 8, 0, 0);
    m_none->hide();

    for (auto changed : {&ShellState::settingsQueryChanged, &ShellState::settingsPaneChanged})
        connect(&m_shell, changed, this, &SettingsPage::refresh);
    connect(&m_workspace, &Workspace::projectsChanged, this, &SettingsPage::refresh);
    for (auto changed : {&SettingsStore::settingsChanged, &SettingsStore::problemChanged,
                         &SettingsStore::warningsChanged})
        connect(&m_store, changed, this, &SettingsPage::refresh);
    refresh();
}

SettingRow* SettingsPage::rowFor(const Setting& setting)
{
    auto found = m_rows.find(setting.id);
    if (found != m_rows.end()) {
        found->second->setSetting(setting);
        return found->second;
    }
    auto* row = new SettingRow(setting, m_workspace, m_shell, m_store, m_hooks, m_column);
    row->hide(); // until the column places it
    m_rows.emplace(setting.id, row);
    return row;
}

QWidget* SettingsPage::separatorAbove(const SettingRow* row)
{
    QWidget*& rule = m_separators[row];
    if (!rule) {
        rule = new Hairline;
        rule->setParent(m_column);
        rule->hide();
    }
    return rule;
}

QLabel* SettingsPage::heading(const SettingsPane& pane, const QString& text)
{
    QLabel*& label = m_headings[pane];
    if (!label) {
        label = roleLabel({}, systemFont(11, QFont::DemiBold), TextRole::muted, m_column);
        label->setWordWrap(true); // a project's name, as the page's title
        label->setObjectName(QStringLiteral("heading"));
        label->setContentsMargins(0, 20, 0, 2);
        label->hide();
    }
    if (label->text() != text)
        label->setText(text); // a project renamed
    return label;
}

void SettingsPage::refresh()
{
    const std::vector<Project>& projects = m_workspace.projects();
    const TollinSettings& settings = m_store.settings();
    std::vector<QWidget*> shown{m_title, m_problems};
    auto addList = [&](const std::vector<Setting>& list) {
        for (size_t i = 0; i < list.size(); ++i) {
            SettingRow* row = rowFor(list[i]);
            if (i > 0)
                shown.push_back(separatorAbove(row));
            shown.push_back(row);
        }
    };

    const QString query = trimmedQuery(m_shell.settingsQuery());
    m_title->setText(query.isEmpty() ? titleOf(m_shell.settingsPane(), projects)
                                     : QStringLiteral("Results"));
    if (query.isEmpty()) {
        addList(settingsOf(m_shell.settingsPane(), projects, settings));
    } else {
        bool matched = false;
        const AccentBlindText word(query.toStdU16String());
        for (const SettingsPane& pane : allPanes(projects)) {
            std::vector<Setting> matches;
            for (Setting& setting : settingsOf(pane, projects, settings))
                if (m_matcher.matches(setting, word))
                    matches.push_back(std::move(setting));
            if (matches.empty())
                continue;
            matched = true;
            shown.push_back(heading(pane, titleOf(pane, projects)));
            addList(matches);
        }
        if (!matched) {
            m_none->setText(QStringLiteral("No setting matches \u201C") + query +
                            QStringLiteral("\u201D."));
            shown.push_back(m_none);
        }
    }
    if (shown != m_shown) // else the same widgets in the same order, each updated in place
        place(std::move(shown));
    // Another pane, or other results, are read from their top: the offset of what was shown
    // before would open them part way down, their title out of sight. Redrawn for a change of
    // the settings or of the projects, the page stays where the person scrolled it.
    std::pair<SettingsPane, QString> drawnFor{
        query.isEmpty() ? m_shell.settingsPane() : SettingsPane{}, query};
    if (m_drawnFor && *m_drawnFor != drawnFor)
        verticalScrollBar()->setValue(0);
    m_drawnFor = std::move(drawnFor);
}

void SettingsPage::place(std::vector<QWidget*> shown)
{
    // Widgets that stay keep their place in the layout, and with it the sizes the layout knows
    // of them; those that stay shown are not shown again (each showing repaints and posts an
    // event for every widget inside). What leaves is hidden, never destroyed.
    const QSet<QWidget*> staying(shown.begin(), shown.end());
    // Each widget shown would lay out the whole column again (Qt activates every ancestor's
    // layout on a show): with the layout off, the column is laid out once, at the end.
    m_layout->setEnabled(false);
    if (m_layout->count() == 0)
        m_layout->addStretch(1); // the column's last item, under every widget
    for (QWidget* widget : m_shown)
        if (!staying.contains(widget)) {
            m_layout->removeWidget(widget);
            widget->hide();
        }
    for (size_t i = 0; i < shown.size(); ++i) {
        QLayoutItem* item = m_layout->itemAt(int(i));
        if (item && item->widget() == shown[i])
            continue;
        // Entering, or coming from further down (the projects listed in another order).
        m_layout->removeWidget(shown[i]);
        m_layout->insertWidget(int(i), shown[i]);
    }
    for (QWidget* widget : shown)
        if (widget != m_problems) // the report shows itself when there is something to say
            widget->show();
    m_shown = std::move(shown);
    orderTabStops();
    m_layout->setEnabled(true);
    // The scroll area will give the column the height its widgets ask for at its width; laid
    // out at its old height instead, the rows would be squeezed or stretched, then laid out
    // again when the area catches up.
    if (m_layout->hasHeightForWidth() && m_column->width() > 0)
        m_column->resize(m_column->width(), m_layout->totalHeightForWidth(m_column->width()));
    m_layout->activate();
}

void SettingsPage::orderTabStops()
{
    // Rows are kept and reused, so the focus chain holds them in the order they were first made
    // (the panes visited, the searches typed), not in the column's order. The chain is read once
    // around the window: each shown widget's stops keep their order among themselves, and the
    // widgets follow one another as the column lists them.
    QHash<const QWidget*, size_t> place;
    for (size_t i = 0; i < m_shown.size(); ++i)
        place.insert(m_shown[i], i);
    std::vector<std::vector<QWidget*>> stops(m_shown.size());
    for (QWidget* widget = m_column->nextInFocusChain(); widget != m_column;
         widget = widget->nextInFocusChain()) {
        if (!(widget->focusPolicy() & Qt::TabFocus) || !m_column->isAncestorOf(widget))
            continue;
        const QWidget* item = widget;
        while (item->parentWidget() != m_column)
            item = item->parentWidget();
        auto found = place.constFind(item);
        if (found != place.constEnd())
            stops[*found].push_back(widget);
    }
    QWidget* previous = nullptr;
    for (const std::vector<QWidget*>& itemStops : stops)
        for (QWidget* stop : itemStops) {
            if (previous)
                QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
}

QStringList SettingsPage::shownItems() const
{
    QStringList items;
    for (int i = 0; i < m_layout->count(); ++i) {
        QWidget* widget = m_layout->itemAt(i)->widget();
        if (!widget || widget->isHidden())
            continue;
        if (widget == m_title)
            items << "title:" + m_title->text();
        else if (auto* row = qobject_cast<SettingRow*>(widget))
            items << "row:" + row->setting().id;
        else if (widget->objectName() == QLatin1String("heading"))
            items << "heading:" + static_cast<QLabel*>(widget)->text();
        else if (widget->objectName() == QLatin1String("none"))
            items << "none:" + static_cast<QLabel*>(widget)->text();
        else if (widget != m_problems)
            items << "separator";
    }
    return items;
}

void SettingsPage::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        recolourRoleLabels(this);
    QScrollArea::changeEvent(event);
}

SettingRow* SettingsPage::row(const QString& id) const
{
    auto found = m_rows.find(id);
    return found == m_rows.end() ? nullptr : found->second;
}

void SettingsPage::confirmRemoval(const Project& project)
{
    if (m_removal)
        return;
    QWidget* window = this->window();
    auto* alert = new QMessageBox(window);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setWindowTitle(QStringLiteral("Vandrel Tollin"));
    alert->setTextFormat(Qt::PlainText);
    alert->setText(QStringLiteral("Remove ") + QString::fromStdString(project.name) +
                   QStringLiteral(" from Tollin?"));
    alert->setInformativeText(
        QStringLiteral("Its conversations end. The source folders stay on your computer."));
    if (auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    QPushButton* removeButton = alert->addButton(tr("Remove"), QMessageBox::DestructiveRole);
    QPushButton* cancel = alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    connect(removeButton, &QPushButton::clicked, this, [this, project] { remove(project); });
    m_removal = alert;
    alert->open();
}

void SettingsPage::remove(const Project& project)
{
    try {
        m_workspace.removeProject(project.id);
    } catch (const std::exception& error) {
        // The project stays, and so does its pane: the person is told why.
        kLog.error("could not remove the project {}: {}", project.id, error.what());
        m_hooks.alert(this,
                      QStringLiteral("Tollin could not remove ") +
                          QString::fromStdString(project.name) + QStringLiteral("."),
                      QString::fromUtf8(error.what()));
        return;
    }
    if (m_shell.settingsPane() == SettingsPane::project(QString::fromStdString(project.id)))
        m_shell.setSettingsPane(SettingsPane{});
}

} // namespace tollin

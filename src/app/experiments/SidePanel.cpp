/*
 * Builds a column of two tab pills over one panel at a time and keeps it in step with a stored
 * preference. A click on a pill only writes the preference; the store's change signal then runs
 * showTab, so a click and a write from elsewhere take the same path. The experiment tree drives
 * the row count on its pill and is refreshed when the column is shown. The preferences are held by
 * reference and must outlive the widget, while the tree is a guarded pointer tested before use.
 */
#include "SidePanel.h"

#include "ExperimentTree.h"
#include "ExperimentsPanel.h"
#include "FilesPanel.h"
#include "Palette.h"
#include "PreferenceStore.h"
#include "TabPill.h"
#include "Typography.h"

#include <QBoxLayout>
#include <QPainter>
#include <QShowEvent>

namespace tollin {

QString SidePanel::rawValue(Tab tab)
{
    return tab == Tab::files ? QStringLiteral("files") : QStringLiteral("experiments");
}

// Must match the spelling rawValue writes: a stored "files" that no longer matched would come back
// as experiments.
SidePanel::Tab SidePanel::tabFromRawValue(const QString& raw)
{
    return raw == QStringLiteral("files") ? Tab::files : Tab::experiments;
}

SidePanel::SidePanel(ExperimentTree& tree, std::vector<std::filesystem::path> folders, double width,
                     std::function<void(RunTab)> expandRun,
                     std::function<void(const Paper&)> openPaper, PreferenceStore& preferences,
                     QWidget* parent)
    : QWidget(parent), m_tree(&tree), m_folders(std::move(folders)),
      m_expandRun(std::move(expandRun)), m_openPaper(std::move(openPaper)),
      m_preferences(preferences), m_experimentsPill(new TabPill(QStringLiteral("Experiments"))),
      m_filesPill(new TabPill(QStringLiteral("Files"))), m_column(new QVBoxLayout(this))
{
    setPanelWidth(width);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    auto* tabs = new QWidget;
    auto* row = new QHBoxLayout(tabs);
    row->setContentsMargins(8, 8, 8, 12);
    row->setSpacing(4);
    row->addWidget(m_experimentsPill, 0, Qt::AlignVCenter);
    row->addWidget(m_filesPill, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_column->addWidget(tabs);

    connect(m_experimentsPill, &TabPill::clicked, this,
            [this] { m_preferences.setSidePanelTab(rawValue(Tab::experiments)); });
    connect(m_filesPill, &TabPill::clicked, this,
            [this] { m_preferences.setSidePanelTab(rawValue(Tab::files)); });
    connect(&m_preferences, &PreferenceStore::sidePanelTabChanged, this, &SidePanel::showTab);
    connect(&tree, &ExperimentTree::nodesChanged, this, &SidePanel::countRows);

    // The first count and the first tab are set by hand, as the connections above only react to
    // later changes.
    countRows();
    showTab();
}

SidePanel::Tab SidePanel::tab() const
{
    return tabFromRawValue(m_preferences.sidePanelTab());
}

void SidePanel::setPanelWidth(double width)
{
    setFixedWidth(static_cast<int>(std::lround(width)));
}

// An empty or destroyed tree gives no count at all rather than a zero on the pill.
void SidePanel::countRows()
{
    const std::size_t rows = m_tree ? m_tree->nodes().size() : 0;
    m_experimentsPill->setCount(rows > 0 ? std::optional(static_cast<int>(rows)) : std::nullopt);
}

// The pills are set before the early return, so they are right even when the panel need not
// change. m_shown starts empty, which makes the first call always go on to build a panel.
void SidePanel::showTab()
{
    const Tab current = tab();
    m_experimentsPill->setSelected(current == Tab::experiments);
    m_filesPill->setSelected(current == Tab::files);
    if (m_shown == current)
        return;
    // Each tab's panel is made when first shown and then kept, hidden while the other tab shows,
    // so its scroll position, selection and open folders survive a switch.
    QWidget*& panel = current == Tab::experiments ? m_experiments : m_files;
    // The reference names the member itself, so assigning to it below is what keeps the panel for
    // the next switch.
    if (!panel) {
        if (current == Tab::experiments && m_tree) {
            auto* experiments =
                new ExperimentsPanel(*m_tree, m_expandRun, m_openPaper, m_preferences);
            experiments->setStyle(m_treeStyle);
            panel = experiments;
        } else {
            panel = new FilesPanel(m_folders);
        }
        m_column->addWidget(panel, 1);
    }
    for (QWidget* other : {m_experiments, m_files})
        if (other && other != panel)
            other->hide();
    panel->show();
    m_content = panel;
    m_shown = current;
}

// The style is stored as well as passed on, because the experiments panel may not exist yet;
// showTab hands it over when it makes one.
void SidePanel::setTreeStyle(TollinSettings::Tree style)
{
    m_treeStyle = style;
    if (auto* experiments = qobject_cast<ExperimentsPanel*>(m_experiments))
        experiments->setStyle(style);
}

void SidePanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Shows the store as it is now rather than waiting for the tree's own watch.
    if (!event->spontaneous() && m_tree)
        m_tree->refresh();
}

void SidePanel::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Palette::paper());
}

} // namespace tollin

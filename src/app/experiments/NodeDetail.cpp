#include "NodeDetail.h"

#include "NodeChangesCard.h"
#include "NodeRows.h"
#include "Palette.h"
#include "RunCard.h"
#include "StatStrip.h"
#include "TelemetryCard.h"
#include "Typography.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>

#include <cmath>

namespace tollin {

namespace {

using Colour = QColor (*)(Appearance);

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour,
                  bool selectable = false, bool wrap = false)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    label->setWordWrap(wrap);
    if (selectable) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setCursor(Qt::IBeamCursor);
    }
    return label;
}

// The text broken into lines at a width, the last shown line ending in an ellipsis when the
// text goes on.
QStringList wrapped(const QString& text, const QFont& font, double width, int maximum)
{
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1.0, width));
        if (lines.size() == maximum - 1) {
            const QString rest = text.mid(line.textStart());
            lines.push_back(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

QFont citationTitleFont()
{
    return systemFont(12, QFont::Medium);
}

QFont citationReasonFont()
{
    return systemFont(11);
}

} // namespace

CitationRow::CitationRow(Citation citation, std::function<void()> open, QWidget* parent)
    : QAbstractButton(parent), m_citation(std::move(citation))
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setToolTip(QString::fromStdString(m_citation.paper.title));
    setAccessibleName(toolTip());
    connect(this, &QAbstractButton::clicked, this, [open = std::move(open)] {
        if (open)
            open();
    });
}

std::pair<QStringList, QStringList> CitationRow::lines(double width) const
{
    const double text = width - 12;
    return {wrapped(QString::fromStdString(m_citation.paper.title), citationTitleFont(), text, 2),
            wrapped(QString::fromStdString(m_citation.reason), citationReasonFont(), text, 3)};
}

int CitationRow::heightForWidth(int width) const
{
    const auto [title, reason] = lines(width);
    const double titleHeight = QFontMetricsF(citationTitleFont()).lineSpacing() * title.size();
    const double reasonHeight = QFontMetricsF(citationReasonFont()).lineSpacing() * reason.size();
    return static_cast<int>(std::ceil(5 + titleHeight + 2 + reasonHeight + 5));
}

QSize CitationRow::sizeHint() const
{
    const int width = std::max(this->width(), 200);
    return QSize(width, heightForWidth(width));
}

void CitationRow::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CitationRow::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CitationRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    RowBackground::paint(painter, rect(), false, m_hovered);
    const auto [title, reason] = lines(width());
    double y = 5;
    auto draw = [&](const QStringList& lines, const QFont& font, const QColor& colour) {
        painter.setFont(font);
        painter.setPen(colour);
        const double spacing = QFontMetricsF(font).lineSpacing();
        for (const QString& line : lines) {
            painter.drawText(QRectF(6, y, width() - 12, spacing),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
            y += spacing;
        }
    };
    draw(title, citationTitleFont(), Palette::ink());
    y += 2;
    draw(reason, citationReasonFont(), Palette::muted());
}

RunLine::RunLine(const Run& run, std::function<void()> cancel, QWidget* parent) : QWidget(parent)
{
    const QFont mono = monospacedFont(11);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(textLabel(QStringLiteral("#%1").arg(run.number), mono, Palette::muted()));
    m_status = textLabel(runStatusText(run), mono, runStatusColour(run));
    row->addWidget(m_status);
    if (const auto summary = ExperimentTree::resultSummary(run))
        row->addWidget(textLabel(QString::fromStdString(*summary), mono, Palette::ink()));
    row->addStretch(1);
    row->addSpacing(4);
    if (run.status == Run::Status::queued || run.status == Run::Status::running) {
        m_stop = new QPushButton(QStringLiteral("Stop"));
        m_stop->setFlat(true);
        m_stop->setAutoDefault(false);
        m_stop->setFont(mono);
        m_stop->setCursor(Qt::PointingHandCursor);
        m_stop->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }")
                                  .arg(Palette::muted().name(QColor::HexArgb)));
        m_stop->setToolTip(QStringLiteral("Stop run %1 and everything it started").arg(run.number));
        connect(m_stop, &QPushButton::clicked, this, [cancel = std::move(cancel)] {
            if (cancel)
                cancel();
        });
        row->addWidget(m_stop);
    }
}

NodeDetail::NodeDetail(Values values, Actions actions, QWidget* parent)
    : QWidget(parent), m_values(std::move(values)), m_actions(std::move(actions)),
      m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(16 - textInset, 16, 16 - textInset, 16);
    m_column->setSpacing(12);
    build();
}

void NodeDetail::setValues(Values values)
{
    if (values == m_values)
        return;
    const bool inPlace = values.node == m_values.node && values.telemetry == m_values.telemetry &&
                         values.changes == m_values.changes &&
                         values.changesFailure == m_values.changesFailure &&
                         values.worktree == m_values.worktree;
    m_values = std::move(values);
    if (inPlace && m_runTail) {
        // Only the log or the samples moved on: the card follows without a rebuild.
        m_runTail->setValues(*m_values.node.latestRun(), m_values.log, m_values.usage);
        return;
    }
    clear();
    build();
}

void NodeDetail::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The labels hold their colours: an appearance change builds them again.
    if (event->type() == QEvent::PaletteChange && m_builds > 0) {
        clear();
        build();
    }
}

void NodeDetail::clear()
{
    while (QLayoutItem* item = m_column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_runLines.clear();
    m_citationRows.clear();
    m_runTail = nullptr;
    m_telemetryCard = nullptr;
    m_changesCard = nullptr;
    m_skeleton = nullptr;
    m_failure = nullptr;
    m_notRun = nullptr;
    m_sections.clear();
}

// The detail's column leaves 6 points less than its 16 at the sides so that a citation row's
// highlight can reach 6 points beyond the texts; every other section takes them back here.
QWidget* NodeDetail::inset(QWidget* content)
{
    auto* wrapper = new QWidget;
    auto* row = new QHBoxLayout(wrapper);
    row->setContentsMargins(textInset, 0, textInset, 0);
    row->setSpacing(0);
    row->addWidget(content);
    return wrapper;
}

QWidget* NodeDetail::fact(const QString& label, QWidget* content, bool flush)
{
    auto* section = new QWidget;
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    QFont font = monospacedFont(10);
    font.setWeight(QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    m_sections.push_back(label.toUpper());
    stack->addWidget(inset(new PaletteText(label.toUpper(), font, &Palette::faint)));
    stack->addWidget(flush ? content : inset(content));
    return section;
}

void NodeDetail::build()
{
    ++m_builds;
    const ExperimentTree::Node& node = m_values.node;
    const Experiment& experiment = node.experiment;

    auto* header = new QWidget;
    auto* headerStack = new QVBoxLayout(header);
    headerStack->setContentsMargins(0, 0, 0, 0);
    headerStack->setSpacing(4);
    auto* title = textLabel(QString::fromStdString(experiment.title),
                            systemFont(15, QFont::DemiBold), Palette::ink(), false, true);
    headerStack->addWidget(title);
    auto* branch = textLabel(QString::fromStdString(experiment.branch), monospacedFont(11),
                             Palette::muted(), true);
    branch->setToolTip(QString::fromStdString(m_values.worktree.string()));
    headerStack->addWidget(branch);
    m_column->addWidget(inset(header));

    if (!experiment.notes.empty())
        m_column->addWidget(inset(textLabel(QString::fromStdString(experiment.notes),
                                            systemFont(12), Palette::muted(), true, true)));

    if (!node.citations.empty()) {
        auto* papers = new QWidget;
        auto* list = new QVBoxLayout(papers);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(2);
        for (const Citation& citation : node.citations) {
            auto* row =
                new CitationRow(citation, [open = m_actions.openPaper, paper = citation.paper] {
                    if (open)
                        open(paper);
                });
            m_citationRows.push_back(row);
            list->addWidget(row);
        }
        m_column->addWidget(fact(QStringLiteral("Papers"), papers, true));
    }

    m_column->addWidget(fact(QStringLiteral("Run command"),
                             textLabel(QString::fromStdString(experiment.runCommand),
                                       monospacedFont(11), Palette::ink(), true, true)));

    if (node.runs.empty()) {
        m_notRun = textLabel(QStringLiteral("Not run yet."), systemFont(12), Palette::faint());
        m_column->addWidget(inset(m_notRun));
    } else {
        auto* runs = new QWidget;
        auto* list = new QVBoxLayout(runs);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(4);
        for (auto run = node.runs.rbegin(); run != node.runs.rend(); ++run) {
            auto* line = new RunLine(*run, [cancel = m_actions.cancel, run = *run] {
                if (cancel)
                    cancel(run);
            });
            m_runLines.push_back(line);
            list->addWidget(line);
        }
        m_column->addWidget(fact(QStringLiteral("Runs"), runs));

        m_runTail = new RunTail(*node.latestRun(), m_values.log, m_values.usage,
                                [expand = m_actions.expand] {
                                    if (expand)
                                        expand(RunTab::log);
                                });
        m_column->addWidget(fact(QStringLiteral("Log"), m_runTail));

        if (m_values.telemetry) {
            m_telemetryCard = new TelemetryCard(*m_values.telemetry, [expand = m_actions.expand] {
                if (expand)
                    expand(RunTab::telemetry);
            });
            m_column->addWidget(fact(QStringLiteral("Telemetry"), m_telemetryCard));
        }
    }

    QWidget* changes = nullptr;
    if (m_values.changes) {
        m_changesCard = new ChangesCard(*m_values.changes, [expand = m_actions.expand] {
            if (expand)
                expand(RunTab::changes);
        });
        changes = m_changesCard;
    } else if (m_values.changesFailure) {
        m_failure = textLabel(QString::fromStdString(*m_values.changesFailure), systemFont(12),
                              Palette::muted(), true, true);
        changes = m_failure;
    } else {
        m_skeleton = new ChangesCardSkeleton;
        changes = m_skeleton;
    }
    m_column->addWidget(fact(QStringLiteral("Changes"), changes));
    m_column->addStretch(1);
}

QStringList NodeDetail::sectionTitles() const
{
    return m_sections;
}

} // namespace tollin

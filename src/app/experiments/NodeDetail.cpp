#include "NodeDetail.h"

#include "Elision.h"
#include "NodeChangesCard.h"
#include "NodeRows.h"
#include "Palette.h"
#include "PlainToolTip.h"
#include "RunCard.h"
#include "StatStrip.h"
#include "TelemetryCard.h"
#include "TintedLabel.h"
#include "Typography.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tollin {

namespace {

using Colour = QColor (*)(Appearance);

// A wrapped label that never asks for more width than its margins. An agent's text may hold a
// word wider than the side panel (settings joined into a title, a long path in the run command),
// and a word-wrapped QLabel asks for the width of its widest word: the whole detail would be
// widened past the panel, which shows no horizontal bar, and every section would lose its right
// edge. Such a word is cut at the label's edge instead, and the label keeps its whole text.
class FittingLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override { return fittingMinimumSize(*this); }
};

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour,
                  bool selectable = false, bool wrap = false)
{
    QLabel* label = wrap ? new FittingLabel(text) : new QLabel(text);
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

// Only a new text is set: setting one clears the label's selection.
void setText(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

void setColour(QLabel* label, const QColor& colour)
{
    QPalette colours = label->palette();
    if (colours.color(QPalette::WindowText) == colour)
        return;
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
}

// The text broken into lines at a width, the last shown line ending in an ellipsis when the
// text goes on. A break or a tab in it (the paper service's title, the agent's reason) stands for
// a space: laid out as it is, it took a line of its own and cut the text short.
QStringList wrapped(const QString& whole, const QFont& font, double width, int maximum)
{
    // A cited paper's title or a reason may run to megabytes, and only a few lines of it are
    // shown: no glyph is narrower than 2 pixels, so shaping more than that many characters a
    // line would be waste. What is left off still ends the last line in an ellipsis.
    const qsizetype cap =
        maximum * static_cast<qsizetype>(std::ceil(std::max(1.0, width) / 2)) + 16;
    const QString text = oneLine(whole.size() > cap ? whole.left(cap) : whole);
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
    const QString title = QString::fromStdString(m_citation.paper.title);
    setToolTip(plainToolTip(title));
    setAccessibleName(title);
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

RunLine::RunLine(const Run& run, std::function<void()> cancel, QWidget* parent)
    : QWidget(parent), m_run(run), m_cancel(std::move(cancel)), m_row(new QHBoxLayout(this))
{
    const QFont mono = monospacedFont(11);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(6);
    m_number = textLabel({}, mono, Palette::muted());
    m_row->addWidget(m_number);
    m_status = textLabel({}, mono, {});
    m_row->addWidget(m_status);
    m_row->addStretch(1);
    m_row->addSpacing(4);
    setRun(run);
}

void RunLine::setRun(const Run& run)
{
    m_run = run;
    const QFont mono = monospacedFont(11);
    setText(m_number, QStringLiteral("#%1").arg(run.number));
    setText(m_status, runStatusText(run));
    setColour(m_status, runStatusColour(run));

    const QString summary = runResultSummary(run);
    if (!summary.isEmpty() && !m_summary) {
        // A narrow row squeezes it: it draws its text elided at the end, so a number never
        // reads as a shorter one, and keeps its whole text.
        auto* label = new TintedLabel({}, Tint::ink, mono.pointSizeF());
        label->setFont(mono);
        label->setElideMode(Qt::ElideRight);
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        m_summary = label;
        m_row->insertWidget(2, m_summary, 0);
    } else if (summary.isEmpty() && m_summary) {
        delete m_summary;
        m_summary = nullptr;
    }
    if (m_summary)
        setText(m_summary, summary);

    const bool live = run.status == Run::Status::queued || run.status == Run::Status::running;
    if (live && !m_stop) {
        m_stop = new QPushButton(QStringLiteral("Stop"));
        m_stop->setFlat(true);
        m_stop->setAutoDefault(false);
        m_stop->setFont(mono);
        m_stop->setCursor(Qt::PointingHandCursor);
        m_stop->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }")
                                  .arg(Palette::muted().name(QColor::HexArgb)));
        connect(m_stop, &QPushButton::clicked, this, [this] {
            if (m_cancel)
                m_cancel();
        });
        m_row->addWidget(m_stop);
    } else if (!live && m_stop) {
        delete m_stop;
        m_stop = nullptr;
    }
    if (m_stop)
        m_stop->setToolTip(QStringLiteral("Stop run %1 and everything it started").arg(run.number));
}

NodeDetail::NodeDetail(Values values, Actions actions, QWidget* parent)
    : QWidget(parent), m_values(std::move(values)), m_actions(std::move(actions)),
      m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(16 - textInset, 16, 16 - textInset, 16);
    m_column->setSpacing(12);
    m_column->addStretch(1);
    build();
}

void NodeDetail::setValues(Values values)
{
    if (values == m_values)
        return;
    if (values.node.id() != m_values.node.id()) {
        m_values = std::move(values);
        clear();
        build();
        return;
    }
    const Values old = std::exchange(m_values, std::move(values));
    update(&old);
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

void NodeDetail::setClock(std::function<double()> now)
{
    m_clock = std::move(now);
    if (m_runTail && m_clock)
        m_runTail->setClock(m_clock);
}

void NodeDetail::build()
{
    ++m_builds;
    update(nullptr);
}

void NodeDetail::clear()
{
    for (int section = 0; section < count; ++section)
        drop(static_cast<Section>(section));
}

void NodeDetail::place(Section section, QWidget* widget, const QString& title)
{
    Q_ASSERT(!m_placed[section]); // what stood there was dropped first
    // Every section placed before it stands above it; the column's stretch stays last.
    int index = 0;
    for (int before = 0; before < section; ++before)
        index += m_placed[before] ? 1 : 0;
    m_column->insertWidget(index, widget);
    m_placed[section] = widget;
    m_titles[section] = title.toUpper();
}

void NodeDetail::drop(Section section)
{
    QWidget* widget = std::exchange(m_placed[section], nullptr);
    m_titles[section].clear();
    if (!widget)
        return;
    switch (section) {
    case header:
        m_title = m_branch = nullptr;
        break;
    case notes:
        m_notes = nullptr;
        break;
    case papers:
        m_citationList = nullptr;
        m_citationRows.clear();
        break;
    case command:
        m_command = nullptr;
        break;
    case notRun:
        m_notRun = nullptr;
        break;
    case runs:
        m_runList = nullptr;
        m_runLines.clear();
        break;
    case log:
        m_runTail = nullptr;
        break;
    case telemetry:
        m_telemetryCard = nullptr;
        break;
    case changes:
        m_changesCard = nullptr;
        m_skeleton = nullptr;
        m_failure = nullptr;
        break;
    case count:
        break;
    }
    delete widget;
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
    stack->addWidget(inset(new PaletteText(label.toUpper(), font, &Palette::faint)));
    stack->addWidget(flush ? content : inset(content));
    return section;
}

void NodeDetail::update(const Values* old)
{
    const ExperimentTree::Node& node = m_values.node;
    const Experiment& experiment = node.experiment;

    updateHeader();

    if (experiment.notes.empty()) {
        drop(notes);
    } else if (m_notes) {
        setText(m_notes, QString::fromStdString(experiment.notes));
    } else {
        m_notes = textLabel(QString::fromStdString(experiment.notes), systemFont(12),
                            Palette::muted(), true, true);
        place(notes, inset(m_notes));
    }

    updateCitations();

    if (m_command) {
        setText(m_command, QString::fromStdString(experiment.runCommand));
    } else {
        m_command = textLabel(QString::fromStdString(experiment.runCommand), monospacedFont(11),
                              Palette::ink(), true, true);
        place(command, fact(QStringLiteral("Run command"), m_command),
              QStringLiteral("Run command"));
    }

    if (node.runs.empty()) {
        drop(runs);
        drop(log);
        drop(telemetry);
        if (!m_notRun) {
            m_notRun = textLabel(QStringLiteral("Not run yet."), systemFont(12), Palette::faint());
            place(notRun, inset(m_notRun));
        }
    } else {
        drop(notRun);
        updateRuns();
        if (m_runTail) {
            m_runTail->setValues(*node.latestRun(), m_values.log, m_values.usage);
        } else {
            m_runTail = new RunTail(*node.latestRun(), m_values.log, m_values.usage,
                                    [expand = m_actions.expand] {
                                        if (expand)
                                            expand(RunTab::log);
                                    });
            if (m_clock)
                m_runTail->setClock(m_clock);
            place(log, fact(QStringLiteral("Log"), m_runTail), QStringLiteral("Log"));
        }
        if (!m_values.telemetry) {
            drop(telemetry);
        } else if (!m_telemetryCard || !old || old->telemetry != m_values.telemetry) {
            // The card lays its panels out from the charts it is made with: new charts, a new
            // card, and only this section changes.
            drop(telemetry);
            m_telemetryCard = new TelemetryCard(*m_values.telemetry, [expand = m_actions.expand] {
                if (expand)
                    expand(RunTab::telemetry);
            });
            place(telemetry, fact(QStringLiteral("Telemetry"), m_telemetryCard),
                  QStringLiteral("Telemetry"));
        }
    }

    updateChanges(old);
}

void NodeDetail::updateHeader()
{
    const Experiment& experiment = m_values.node.experiment;
    const QString worktree = QString::fromStdString(m_values.worktree.string());
    if (m_title) {
        setText(m_title, QString::fromStdString(experiment.title));
        setText(m_branch, QString::fromStdString(experiment.branch));
        m_branch->setToolTip(plainToolTip(worktree));
        return;
    }
    auto* heading = new QWidget;
    auto* headerStack = new QVBoxLayout(heading);
    headerStack->setContentsMargins(0, 0, 0, 0);
    headerStack->setSpacing(4);
    m_title = textLabel(QString::fromStdString(experiment.title), systemFont(15, QFont::DemiBold),
                        Palette::ink(), false, true);
    headerStack->addWidget(m_title);
    // Wrapped: a branch made from a long title is wider than the narrowest panel.
    m_branch = textLabel(QString::fromStdString(experiment.branch), monospacedFont(11),
                         Palette::muted(), true, true);
    m_branch->setToolTip(plainToolTip(worktree));
    headerStack->addWidget(m_branch);
    place(header, inset(heading));
}

void NodeDetail::updateCitations()
{
    const std::vector<Citation>& citations = m_values.node.citations;
    if (citations.empty()) {
        drop(papers);
        return;
    }
    if (!m_citationList) {
        auto* list = new QWidget;
        auto* layout = new QVBoxLayout(list);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        place(papers, fact(QStringLiteral("Papers"), list, true), QStringLiteral("Papers"));
        m_citationList = layout;
    }
    // A row whose citation is unchanged stays (with its hover); the others are made anew.
    std::vector<CitationRow*> kept = std::move(m_citationRows);
    m_citationRows.clear();
    while (QLayoutItem* item = m_citationList->takeAt(0))
        delete item;
    for (const Citation& citation : citations) {
        auto same = std::find_if(kept.begin(), kept.end(), [&](CitationRow* row) {
            return row && row->citation() == citation;
        });
        CitationRow* row = nullptr;
        if (same != kept.end()) {
            row = std::exchange(*same, nullptr);
        } else {
            row = new CitationRow(citation, [open = m_actions.openPaper, paper = citation.paper] {
                if (open)
                    open(paper);
            });
        }
        m_citationRows.push_back(row);
        m_citationList->addWidget(row);
    }
    for (CitationRow* row : kept)
        delete row;
}

void NodeDetail::updateRuns()
{
    const std::vector<Run>& all = m_values.node.runs;
    if (!m_runList) {
        auto* list = new QWidget;
        auto* layout = new QVBoxLayout(list);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        place(runs, fact(QStringLiteral("Runs"), list), QStringLiteral("Runs"));
        m_runList = layout;
    }
    // Lines are kept by run: a run read again updates its own line.
    std::vector<RunLine*> kept = std::move(m_runLines);
    m_runLines.clear();
    while (QLayoutItem* item = m_runList->takeAt(0))
        delete item;
    for (auto run = all.rbegin(); run != all.rend(); ++run) {
        auto same = std::find_if(kept.begin(), kept.end(),
                                 [&](RunLine* line) { return line && line->run().id == run->id; });
        RunLine* line = nullptr;
        if (same != kept.end()) {
            line = std::exchange(*same, nullptr);
            line->setRun(*run);
        } else {
            // The line stops the run as last read, not as it was when the line was made.
            line = new RunLine(*run, [this, id = run->id] {
                for (const Run& current : m_values.node.runs)
                    if (current.id == id && m_actions.cancel)
                        return m_actions.cancel(current);
            });
        }
        m_runLines.push_back(line);
        m_runList->addWidget(line);
    }
    for (RunLine* line : kept)
        delete line;
}

void NodeDetail::updateChanges(const Values* old)
{
    if (m_values.changes) {
        if (m_changesCard) {
            if (!old || old->changes != m_values.changes)
                m_changesCard->setChanges(*m_values.changes);
            return;
        }
        drop(changes);
        m_changesCard = new ChangesCard(*m_values.changes, [expand = m_actions.expand] {
            if (expand)
                expand(RunTab::changes);
        });
        place(changes, fact(QStringLiteral("Changes"), m_changesCard), QStringLiteral("Changes"));
    } else if (m_values.changesFailure) {
        const QString failure = QString::fromStdString(*m_values.changesFailure);
        if (m_failure) {
            setText(m_failure, failure);
            return;
        }
        drop(changes);
        m_failure = textLabel(failure, systemFont(12), Palette::muted(), true, true);
        place(changes, fact(QStringLiteral("Changes"), m_failure), QStringLiteral("Changes"));
    } else if (!m_skeleton) {
        drop(changes);
        m_skeleton = new ChangesCardSkeleton;
        place(changes, fact(QStringLiteral("Changes"), m_skeleton), QStringLiteral("Changes"));
    }
}

QStringList NodeDetail::sectionTitles() const
{
    QStringList titles;
    for (int section = 0; section < count; ++section)
        if (m_placed[section] && !m_titles[section].isEmpty())
            titles.push_back(m_titles[section]);
    return titles;
}

} // namespace tollin

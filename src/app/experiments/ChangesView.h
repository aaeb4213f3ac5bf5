#pragma once

#include "Changes.h"

#include <QWidget>

#include <optional>
#include <string>

namespace tollin {

class FileDiffView;

// The changed files as a 240-wide list beside every file's diff. Picking a file marks its row
// and brings its diff to the top; the pick lasts while the view does, through new changes.
class ChangesView : public QWidget {
    Q_OBJECT

public:
    static constexpr int listWidth = 240;
    static constexpr int fileRowHeight = 28;

    explicit ChangesView(const Changes& changes, QWidget* parent = nullptr);

    void setChanges(const Changes& changes);
    void setCodeFont(const QFont& font);
    const Changes& changes() const { return m_changes; }
    // The sentence shown in place of list and diffs when nothing changed; empty otherwise.
    QString emptyText() const;
    const std::optional<std::string>& picked() const { return m_picked; }
    // The file list row at a point of the view, none between rows.
    std::optional<std::size_t> fileRowAt(QPoint point) const;
    // Marks the file and scrolls its diff to the top.
    void pick(const std::string& path);
    FileDiffView* diff() const { return m_diff; }
    // The list row whose file is picked, none when no listed file is.
    std::optional<std::size_t> selectedRow() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void place();
    // How far the file list scrolls: its files' height past the view's.
    int listScrollLimit() const;

    Changes m_changes;
    std::optional<std::string> m_picked;
    std::optional<std::size_t> m_hovered;
    int m_listScroll = 0;
    FileDiffView* m_diff;
};

// What the changes tab shows while the changes are being read: grey bars where the list and a
// diff will be.
class ChangesSkeleton : public QWidget {
    Q_OBJECT

public:
    explicit ChangesSkeleton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tollin

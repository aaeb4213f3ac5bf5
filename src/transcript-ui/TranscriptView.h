#pragma once

#include "TranscriptTableController.h"

#include <QWidget>

#include <optional>
#include <vector>

namespace tollin {

// Hosts the transcript table for the conversation pane: hands it the items and the activity,
// keeps tail following in step both ways, applies the bottom inset and passes on reveals. The
// typography's fonts are fixed for the view's life (its colours follow the application's
// appearance); new fonts mean a new view with empty caches.
class TranscriptView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool followsTail READ followsTail WRITE setFollowsTail NOTIFY followsTailChanged)

public:
    explicit TranscriptView(Typography typography, Appearance appearance = currentAppearance(),
                            QWidget* parent = nullptr);

    TranscriptTableController& table() { return *m_table; }

    bool followsTail() const { return m_table->followsTail(); }
    // Turning it on scrolls to the end at once.
    void setFollowsTail(bool follows);

    double bottomInset() const { return m_table->bottomInset(); }
    void setBottomInset(double inset) { m_table->setBottomInset(inset); }
    // Where the scroller's track ends, above the bottom edge.
    void setScrollerInset(double inset) { m_table->setScrollerInset(inset); }

    // Every change of the conversation; applied at the next frame. `unchangedBefore`: the index
    // of the item the transcript's change appended or changed, when known (see the table).
    // The items are shared with the list they come from, not copied.
    void setItems(TranscriptItems items, std::optional<TranscriptActivity> activity,
                  std::optional<std::size_t> unchangedBefore = std::nullopt);
    void setItems(std::vector<TranscriptItem> items, std::optional<TranscriptActivity> activity,
                  std::optional<std::size_t> unchangedBefore = std::nullopt)
    {
        setItems(TranscriptItems(std::move(items)), activity, unchangedBefore);
    }
    // A change that left the items before `from` as last handed over: only the rest is given.
    void setItems(std::size_t from, TranscriptItems tail,
                  std::optional<TranscriptActivity> activity);

public slots:
    // Scrolls to the hit and marks its words; a reveal is handed over once per call.
    void reveal(const tollin::TranscriptReveal& reveal);

signals:
    // Only on change, whether the host or the table changed it.
    void followsTailChanged(bool follows);

private:
    TranscriptTableController* m_table;
};

} // namespace tollin
